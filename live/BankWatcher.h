// Notices that a file was saved again, by polling its modification time, size and inode:
// an editor that saves by renaming a new file over the old one is seen as well.
#pragma once

#include <cstdint>
#include <string>

namespace tallisk {

class BankWatcher {
public:
    explicit BankWatcher(std::string path);

    // Called at a steady interval; true once per save, when the file has changed and then
    // kept still for one call, so that a save still being written is not read half done.
    bool poll();

private:
    struct Stamp {
        int64_t seconds = -1, nanoseconds = 0, size = -1;
        uint64_t inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp look() const;

    std::string path_;
    Stamp read_;     // what was there when the file was last taken
    Stamp seen_;     // what the last poll saw
};

}  // namespace tallisk
