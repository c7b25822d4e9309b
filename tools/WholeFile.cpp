// Output files that appear whole or not at all, and bounded whole-file reading.
#include "tools/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "player/PortableFile.h"

namespace {

constexpr int TEMP_NAME_ATTEMPTS = 100;

bool failed(const std::string& path, const std::string& what, int errorNumber, std::string& error)
{
    error = path + ": " + what + ": " + std::strerror(errorNumber);
    return false;
}

} // namespace

bool writeFileReplacing(const std::string& path, const uint8_t* data, size_t size, std::string& error, unsigned mode)
{
    struct stat target;
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
        return failed(path, "cannot replace", EISDIR, error);

    std::string directory, base;
    portable_file::splitPath(path, directory, base);
    const std::string stem = directory + "." + base + "." + std::to_string(portable_file::processId()) + ".";
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = stem + std::to_string(attempt) + ".tmp";
        // Through the umask the file gets the user's usual permissions.
        fd = portable_file::createNew(temp.c_str(), mode);
        if (fd < 0 && (errno != EEXIST || attempt + 1 == TEMP_NAME_ATTEMPTS))
            return failed(path, "cannot create", errno, error);
    }
    const auto abandon = [&](const char* what) {
        const int errorNumber = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(path, what, errorNumber, error);
    };
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return abandon("write failed");
        }
        done += size_t(n);
    }
    if (portable_file::syncToDisk(fd) != 0)
        return abandon("cannot flush to the disk");
    if (::close(fd) != 0) {
        const int errorNumber = errno;
        ::unlink(temp.c_str());
        return failed(path, "close failed", errorNumber, error);
    }
    if (portable_file::replace(temp.c_str(), path.c_str()) != 0) {
        const int errorNumber = errno;
        ::unlink(temp.c_str());
        return failed(path, "cannot replace", errorNumber, error);
    }
    return true;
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
