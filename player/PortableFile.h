// The file operations whose spelling differs between POSIX and Windows: binary descriptors
// that no child inherits, flushing to the disk, and a rename that replaces its target.
#pragma once

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tallisk {

namespace portable_file {

#if defined(_WIN32)
inline constexpr const char* PATH_SEPARATORS = "/\\";
#else
inline constexpr const char* PATH_SEPARATORS = "/";
#endif

// A new file for writing, with the permissions `mode` before the umask (Windows has only
// read-only and writable); fails with EEXIST when the name is taken. -1 and errno on failure.
inline int createNew(const char* path, unsigned mode = 0666)
{
#if defined(_WIN32)
    // Binary: a text-mode descriptor would turn each byte 10 of the samples into two.
    return ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD);
#else
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
#endif
}

// nonBlocking: a FIFO opens at once, with or without a writer, and its reads never wait.
inline int openForReading(const char* path, bool nonBlocking = false)
{
#if defined(_WIN32)
    (void)nonBlocking;
    return ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return ::open(path, O_RDONLY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
#endif
}

// 0, or -1 and errno.
inline int syncToDisk(int fd)
{
#if defined(_WIN32)
    return ::_commit(fd);
#else
    return ::fsync(fd);
#endif
}

// Puts `from` in the place of `to`, whether or not `to` exists. 0, or -1 and errno.
inline int replace(const char* from, const char* to)
{
#if defined(_WIN32)
    // The C library's rename refuses an existing target.
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
            : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                              : EIO;
    return -1;
#else
    return std::rename(from, to);
#endif
}

inline long processId()
{
#if defined(_WIN32)
    return long(::_getpid());
#else
    return long(::getpid());
#endif
}

// `path`'s folder, with its separator (empty for a bare name), and its last part.
inline void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const size_t separator = path.find_last_of(PATH_SEPARATORS);
    folder = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
    name = separator == std::string::npos ? path : path.substr(separator + 1);
}

} // namespace portable_file

}  // namespace tallisk
