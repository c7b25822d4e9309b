// Output files written whole through an OutputTarget, and bounded whole-file reading.
#include "tools/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "player/OutputTarget.h"
#include "player/PortableFile.h"

namespace {

bool failed(const std::string& path, const std::string& what, int errorNumber, std::string& error)
{
    error = path + ": " + what + ": " + std::strerror(errorNumber);
    return false;
}

} // namespace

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
    const int fd = portable_file::openForReading(path.c_str());
    if (fd < 0)
        return failed(path, "cannot open", errno, error);
    contents.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int errorNumber = errno;
            ::close(fd);
            return failed(path, "read error", errorNumber, error);
        }
        if (n == 0)
            break;
        if (contents.size() + size_t(n) > limit) {
            ::close(fd);
            error = path + ": larger than " + std::to_string(limit >> 20) + " MiB, too large for its kind";
            return false;
        }
        contents.append(chunk, size_t(n));
    }
    ::close(fd);
    return true;
}
