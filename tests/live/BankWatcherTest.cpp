// The bank's file watched by polling: one report per save, once the save has settled.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "live/BankWatcher.h"
#include "tests/TestFiles.h"

using namespace tallisk;

namespace {

// A later modification time than any before, whatever the file system's clock granularity.
void touchLater(const std::string& path, int seconds)
{
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    const timespec times[2] = {info.st_atim, {info.st_mtim.tv_sec + seconds, info.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BankWatcher, ReportsEachSaveOnceItHasSettled)
{
    ScratchDirectory folder("bank-watcher");
    const std::string path = folder / "bank.toml";
    writeFile(path, "a = 1\n");
    BankWatcher watcher(path);
    EXPECT_FALSE(watcher.poll()) << "nothing saved yet";

    writeFile(path, "a = 22\n");
    EXPECT_FALSE(watcher.poll()) << "still being written, as far as the watcher knows";
    EXPECT_TRUE(watcher.poll());
    EXPECT_FALSE(watcher.poll()) << "one report per save";

    // Saved by renaming a new file over the old one, with the same size.
    const std::string temporary = path + ".new";
    writeFile(temporary, "a = 33\n");
    touchLater(temporary, 10);
    ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
    watcher.poll();
    EXPECT_TRUE(watcher.poll());

    // Gone, as during some editors' saves: nothing to read, and its return is a save.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(watcher.poll());
    EXPECT_FALSE(watcher.poll());
    writeFile(path, "a = 4444\n");
    watcher.poll();
    EXPECT_TRUE(watcher.poll());
}

} // namespace
