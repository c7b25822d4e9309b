// The file's stamp, compared poll by poll.
#include "live/BankWatcher.h"

#include <sys/stat.h>

namespace tallisk {

BankWatcher::BankWatcher(std::string path) : path_(std::move(path))
{
    read_ = look();
    seen_ = read_;
}

BankWatcher::Stamp BankWatcher::look() const
{
    struct stat info{};
    if (::stat(path_.c_str(), &info) != 0)
        return Stamp{};  // gone for a moment during a save, or for good: nothing to read
    return Stamp{int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec), int64_t(info.st_size),
                 uint64_t(info.st_ino)};
}

bool BankWatcher::poll()
{
    const Stamp now = look();
    const bool settled = now == seen_;
    seen_ = now;
    if (!settled || now == read_ || now.size < 0)
        return false;
    read_ = now;
    return true;
}

}  // namespace tallisk
