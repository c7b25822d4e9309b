// Output files written whole through an OutputTarget, and bounded whole-file reading.
#include "compiler/WholeFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <poll.h>
#endif

#include "player/OutputTarget.h"
#include "player/PortableFile.h"

namespace tallisk {

namespace {

constexpr int FIFO_READ_SECONDS = 5;

bool failed(const std::string& path, const std::string& what, int errorNumber, std::string& error)
{
    error = path + ": " + what + ": " + std::strerror(errorNumber);
    return false;
}

// Whether data (or the writer's end) came before the deadline.
bool awaitInput(int fd, std::chrono::steady_clock::time_point deadline)
{
#if defined(_WIN32)
    (void)fd;
    (void)deadline;
    return false;
#else
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        struct pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
#endif
}

} // namespace

std::string fileKind(unsigned mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "a directory";
#if !defined(_WIN32)
    if (S_ISFIFO(mode))
        return {};
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
#endif
    return "a device";
}

bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size, std::string& error, unsigned mode)
{
    OutputTarget target;
    const int fd = target.open(path, error, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(path, "write failed", n == 0 ? EIO : errno, error);
        done += size_t(n);
    }
    return target.commit(error);
}

bool writeFileReplacing(const std::string& path, std::string_view text, std::string& error)
{
    return writeFileReplacing(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

bool readWholeFile(const std::string& path, size_t limit, std::string& contents, std::string& error)
{
    // Without O_NONBLOCK a FIFO nobody writes would hold open() for ever.
    const int fd = portable_file::openForReading(path.c_str(), true);
    if (fd < 0)
        return failed(path, "cannot open", errno, error);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return failed(path, "cannot open", errno, error);
    const std::string kind = fileKind(info.st_mode);
    if (!kind.empty()) {
        error = path + ": is " + kind + ", not a file";
        return false;
    }
    const std::string tooLarge = path + ": larger than " + std::to_string(limit >> 20) + " MiB, too large for its kind";
    if (S_ISREG(info.st_mode) && uint64_t(info.st_size) > limit) {
        error = tooLarge;
        return false;
    }
    contents.clear();
    // A FIFO is read for a bounded time in all, from whenever a writer comes.
    const bool fifo = !S_ISREG(info.st_mode);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FIFO_READ_SECONDS);
    char chunk[65536];
    for (;;) {
        if (fifo && !awaitInput(fd, deadline)) {
            error = path + ": a FIFO that did not end within " + std::to_string(FIFO_READ_SECONDS) + " s";
            return false;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0)
            return failed(path, "read error", errno, error);
        if (n == 0)
            break;
        if (contents.size() + size_t(n) > limit) {
            error = tooLarge;
            return false;
        }
        contents.append(chunk, size_t(n));
    }
    return true;
}

}  // namespace tallisk
