// Decides how a named output is written and removes a temporary left by a signal.
#include "player/OutputTarget.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <dirent.h>
#endif

#include "player/PortableFile.h"

namespace tallisk {

namespace {

constexpr int TEMP_NAME_ATTEMPTS = 1000;
constexpr int MAX_LINKS_FOLLOWED = 40;  // as the kernel's own limit on a path's links
constexpr int TEMP_SLOTS = 8;           // temporaries open at once in one program
#if defined(_WIN32)
// Windows has no hangup signal and no sigaction: the C library's signal() stands in.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM};
using SignalHandler = void (*)(int);
#else
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
#endif

// The temporaries a signal must remove. A slot's path is complete before `used` is set, and
// only the handler reads it, with unlink alone.
struct TempSlot {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};
TempSlot tempSlots[TEMP_SLOTS];
int slotsInUse = 0;
#if defined(_WIN32)
SignalHandler previousActions[std::size(CLEANUP_SIGNALS)];
#else
struct sigaction previousActions[std::size(CLEANUP_SIGNALS)];
#endif

extern "C" void removeTemporariesAndExit(int signalNumber)
{
    for (TempSlot& slot : tempSlots)
        if (slot.used)
            ::unlink(slot.path);
    ::_exit(128 + signalNumber);
}

int registerTemporary(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < TEMP_SLOTS; ++i) {
        TempSlot& slot = tempSlots[i];
        if (slot.used)
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.used = 1;
        if (slotsInUse++ == 0) {
#if defined(_WIN32)
            for (size_t s = 0; s < std::size(CLEANUP_SIGNALS); ++s) {
                previousActions[s] = std::signal(CLEANUP_SIGNALS[s], removeTemporariesAndExit);
                if (previousActions[s] == SIG_IGN)
                    std::signal(CLEANUP_SIGNALS[s], SIG_IGN);
            }
#else
            for (size_t s = 0; s < std::size(CLEANUP_SIGNALS); ++s) {
                ::sigaction(CLEANUP_SIGNALS[s], nullptr, &previousActions[s]);
                // A signal the user asked to ignore (nohup) stays ignored.
                if (previousActions[s].sa_handler == SIG_IGN)
                    continue;
                struct sigaction action{};
                action.sa_handler = removeTemporariesAndExit;
                sigfillset(&action.sa_mask);
                ::sigaction(CLEANUP_SIGNALS[s], &action, nullptr);
            }
#endif
        }
        return i;
    }
    return -1;
}

void unregisterTemporary(int slot)
{
    if (slot < 0)
        return;
    tempSlots[slot].used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--slotsInUse == 0)
#if defined(_WIN32)
        for (size_t s = 0; s < std::size(CLEANUP_SIGNALS); ++s)
            if (previousActions[s] != SIG_IGN && previousActions[s] != SIG_ERR)
                std::signal(CLEANUP_SIGNALS[s], previousActions[s]);
#else
        for (size_t s = 0; s < std::size(CLEANUP_SIGNALS); ++s)
            if (previousActions[s].sa_handler != SIG_IGN)
                ::sigaction(CLEANUP_SIGNALS[s], &previousActions[s], nullptr);
#endif
}

std::string directoryOf(const std::string& path)
{
    std::string folder, name;
    portable_file::splitPath(path, folder, name);
    return folder;
}

// The path at the end of `path`'s chain of symlinks; it need not exist. False with errno set
// for a loop or an unreadable link.
bool followLinks(std::string path, std::string& target)
{
#if defined(_WIN32)
    // Windows links are left to the system, which follows them when the file is opened.
    target = path;
    return true;
#else
    for (int i = 0; i < MAX_LINKS_FOLLOWED; ++i) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n < 0)
            return false;
        link[n] = '\0';
        path = link[0] == '/' ? std::string(link) : directoryOf(path) + link;
    }
    errno = ELOOP;
    return false;
#endif
}

// Temporaries of `name` in `folder` ("folder/.name.PID.N.tmp") whose process has gone, as
// after a SIGKILL: nobody else would ever remove them.
void removeStaleTemporaries(const std::string& folder, const std::string& name)
{
#if !defined(_WIN32)
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return;
    const std::string prefix = "." + name + ".";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate.size() <= prefix.size() + 4 || candidate.compare(0, prefix.size(), prefix) != 0 ||
            candidate.compare(candidate.size() - 4, 4, ".tmp") != 0)
            continue;
        // PID.N between them, digits only.
        const std::string middle = candidate.substr(prefix.size(), candidate.size() - prefix.size() - 4);
        const size_t dot = middle.find('.');
        if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size() ||
            middle.find_first_not_of("0123456789.") != std::string::npos || middle.find('.', dot + 1) != std::string::npos)
            continue;
        const long pid = std::strtol(middle.substr(0, dot).c_str(), nullptr, 10);
        if (pid > 0 && pid <= INT_MAX && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlink((folder + candidate).c_str());
    }
    ::closedir(dir);
#else
    (void)folder;
    (void)name;
#endif
}

int failed(const std::string& path, const char* what, int errorNumber, std::string& error)
{
    error = path + ": " + what + ": " + std::strerror(errorNumber);
    return -1;
}

} // namespace

bool OutputTarget::check(const std::string& path, std::string& error)
{
    if (path == "-")
        return true;
    std::string target;
    struct stat st;
    // A device or FIFO is opened only when the bytes are ready: a FIFO's open waits for a reader.
    if (!path.empty() && followLinks(path, target) && ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode))
        return true;
    OutputTarget trial;
    return trial.open(path, error) >= 0;
}

int OutputTarget::open(const std::string& path, std::string& error, unsigned newFileMode)
{
    abandon();
    path_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
#if defined(_WIN32)
        // A text-mode standard output would turn each byte 10 into two.
        ::_setmode(fd_, _O_BINARY);
#endif
        closeFd_ = false;
        return fd_;
    }
    if (path.empty()) {
        error = "the output file's name is empty";
        return -1;
    }
    if (!followLinks(path, targetPath_))
        return failed(path, "cannot follow the link", errno, error);

    struct stat st;
    const bool exists = ::stat(targetPath_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return failed(path, "cannot replace", EISDIR, error);
#if !defined(_WIN32)
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket is the destination itself, not a name to replace.
        fd_ = ::open(targetPath_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0)
            return failed(path, "cannot open", errno, error);
        closeFd_ = true;
        return fd_;
    }
#endif

    const std::string folder = directoryOf(targetPath_), name = targetPath_.substr(folder.size());
    removeStaleTemporaries(folder, name);
    const std::string stem = folder + "." + name + "." + std::to_string(portable_file::processId()) + ".";
    // A replacement starts private and takes the old file's mode before any byte is written;
    // a new file gets the user's usual permissions from the umask.
    const unsigned createMode = exists ? 0600 : newFileMode;
    for (int attempt = 0; fd_ < 0; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt) + ".tmp";
        fd_ = portable_file::createNew(candidate.c_str(), createMode);
        if (fd_ >= 0)
            tempPath_ = candidate;
        else if (errno != EEXIST || attempt + 1 == TEMP_NAME_ATTEMPTS)
            return failed(path, "cannot create", errno, error);
    }
    closeFd_ = true;
    slot_ = registerTemporary(tempPath_);
#if !defined(_WIN32)
    if (exists) {
        // The owner first: changing it clears the set-user-ID and set-group-ID bits.
        if (::geteuid() == 0 && ::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            const int errorNumber = errno;
            abandon();
            return failed(path, "cannot give the replacement the file's owner", errorNumber, error);
        }
        if (::fchmod(fd_, st.st_mode & 07777) != 0) {
            const int errorNumber = errno;
            abandon();
            return failed(path, "cannot give the replacement the file's mode", errorNumber, error);
        }
    }
#endif
    return fd_;
}

bool OutputTarget::commit(std::string& error)
{
    if (fd_ < 0) {
        error = path_ + ": nothing is open to be written";
        return false;
    }
    if (tempPath_.empty()) {
        const int fd = fd_;
        fd_ = -1;
        if (closeFd_ && ::close(fd) != 0 && errno != EINTR) {
            failed(path_, "close failed", errno, error);
            return false;
        }
        return true;
    }
    const auto fail = [&](const char* what) {
        const int errorNumber = errno;
        abandon();
        failed(path_, what, errorNumber, error);
        return false;
    };
    if (portable_file::syncToDisk(fd_) != 0)
        return fail("cannot flush to the disk");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return fail("close failed");
    if (portable_file::replace(tempPath_.c_str(), targetPath_.c_str()) != 0)
        return fail("cannot replace");
    unregisterTemporary(slot_);
    slot_ = -1;
    tempPath_.clear();
    return true;
}

void OutputTarget::abandon()
{
    if (fd_ >= 0 && closeFd_)
        ::close(fd_);
    fd_ = -1;
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
    unregisterTemporary(slot_);
    slot_ = -1;
    tempPath_.clear();
}

}  // namespace tallisk
