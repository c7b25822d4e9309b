// Where an output file's bytes go: a temporary renamed over a regular file or a new path, or
// the named device, FIFO or standard output written directly.
//
// Policy, decided once in open():
// - "-" is standard output, written directly and never closed.
// - A symlink is followed (through every link) and its final target is what is written.
// - A regular file or a path that does not exist yet is written under a hidden temporary
//   name beside it and renamed over it only by commit(); the replacement keeps the old
//   file's mode, and its owner and group when running as root. A file with other hard
//   links is replaced by a new file: the other names keep the old contents.
// - A character or block device, a FIFO or a socket is opened and written directly; its
//   writes cannot be taken back.
// - A directory is refused.
// A temporary of the same name left by a process that has gone (killed by SIGKILL) is removed
// when the next write to that name starts.
// While a temporary exists, SIGINT, SIGTERM and SIGHUP remove it and end the program with
// status 128 + the signal's number (130, 143, 129).
// On Windows there are no links or devices to tell apart, and SIGHUP does not exist.
#pragma once

#include <string>

namespace tallisk {

class OutputTarget {
public:
    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    ~OutputTarget() { abandon(); }

    // Whether open() would take `path`, found out without writing to it: false with `error`
    // as open() would give it. Nothing is left behind.
    static bool check(const std::string& path, std::string& error);
    // The descriptor to write to, or -1 with `error` naming the path. A new file gets
    // `newFileMode` through the umask.
    int open(const std::string& path, std::string& error, unsigned newFileMode = 0666);
    // Whether the bytes go to a temporary file, which can be sought and rewritten.
    bool replacing() const { return !tempPath_.empty(); }
    // Ends the writing: a temporary is flushed to the disk, closed and renamed over the
    // target. False with `error` set when that fails; the temporary is removed then.
    bool commit(std::string& error);
    // Closes without committing: a temporary is removed, the target left as it was.
    void abandon();

private:
    int fd_ = -1;
    bool closeFd_ = false;
    int slot_ = -1;           // the signal handler's record of the temporary
    std::string path_;        // what was named, for messages
    std::string targetPath_;  // where the file ends up, after links are followed
    std::string tempPath_;
};

}  // namespace tallisk
