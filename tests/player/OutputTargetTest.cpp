// Where output bytes go for every kind of path, and what a signal leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "player/OutputTarget.h"
#include "tests/TestFiles.h"

using namespace tallisk;

namespace {

bool writeThrough(const std::string& path, const std::string& bytes, std::string& error)
{
    OutputTarget target;
    const int fd = target.open(path, error);
    if (fd < 0)
        return false;
    if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return false;
    return target.commit(error);
}

TEST(OutputTarget, EachKindOfPathIsWrittenWhereItLeads)
{
    ScratchDirectory s("target");
    const std::string d = s.path + "/";
    writeFile(d + "private", "old");
    ASSERT_EQ(chmod((d + "private").c_str(), 0640), 0);
    writeFile(d + "real", "old");
    ASSERT_EQ(symlink("real", (d + "link").c_str()), 0);
    ASSERT_EQ(symlink("link", (d + "chain").c_str()), 0);
    ASSERT_EQ(symlink("absent", (d + "dangling").c_str()), 0);
    writeFile(d + "linked", "old");
    ASSERT_EQ(link((d + "linked").c_str(), (d + "other-name").c_str()), 0);
    ASSERT_EQ(mkdir((d + "folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("loop", (d + "loop").c_str()), 0);

    struct Case {
        std::string name;        // what is written to
        std::string written;     // where the new bytes are found afterwards
        std::string untouched;   // a name that still holds "old" ("" for none)
        mode_t mode;             // of `written`
        std::string error;       // "" when the write succeeds
    };
    const mode_t mask = umask(022);
    umask(mask);
    const Case cases[] = {
        {"new", "new", "", 0666 & ~mask, ""},
        {"private", "private", "", 0640, ""},
        {"link", "real", "", 0666 & ~mask, ""},
        {"chain", "real", "", 0666 & ~mask, ""},
        {"dangling", "absent", "", 0666 & ~mask, ""},
        // A hard link is replaced by a new file; the other name keeps the old one.
        {"linked", "linked", "other-name", 0666 & ~mask, ""},
        {"folder", "", "", 0, d + "folder: cannot replace: Is a directory"},
        {"loop", "", "", 0, d + "loop: cannot follow the link: Too many levels of symbolic links"},
        {"missing/file", "", "", 0, d + "missing/file: cannot create: No such file or directory"},
    };
    std::string empty;
    EXPECT_FALSE(writeThrough("", "bytes", empty));
    EXPECT_EQ(empty, "the output file's name is empty");
    for (const Case& c : cases) {
        std::string error;
        const bool ok = writeThrough(d + c.name, "new bytes", error);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        if (!ok)
            continue;
        EXPECT_EQ(readFile(d + c.written), "new bytes") << c.name;
        struct stat st;
        ASSERT_EQ(stat((d + c.written).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
        if (!c.untouched.empty()) {
            EXPECT_EQ(readFile(d + c.untouched), "old") << c.name;
        }
    }
    struct stat st;
    for (const char* link : {"link", "chain", "dangling"}) {
        ASSERT_EQ(lstat((d + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is still a link";
    }
    // Nothing hidden is left behind.
    for (const std::string& name : s.entries())
        EXPECT_NE(name[0], '.') << name;
}

TEST(OutputTarget, DevicesAndFifosAreWrittenDirectly)
{
    ScratchDirectory s("target");
    std::string error;
    ASSERT_TRUE(writeThrough("/dev/null", "bytes", error)) << error;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    const std::string fifo = s.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string heard;
    std::thread reader([&] { heard = readFile(fifo); });
    EXPECT_TRUE(writeThrough(fifo, "through the pipe", error)) << error;
    reader.join();
    EXPECT_EQ(heard, "through the pipe");
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(s.entries(), std::vector<std::string>{"fifo"});
}

// A SIGKILL leaves its temporary: the next write to the name removes it, but never one of a
// process that still runs, nor another name's.
TEST(OutputTarget, StaleTemporariesOfTheNameAreRemoved)
{
    ScratchDirectory s("target");
    const std::string live = ".song.wav." + std::to_string(getpid()) + ".0.tmp";
    for (const std::string name : {".song.wav.999999999.0.tmp", ".song.wav.999999999.3.tmp", live.c_str(),
                                   ".other.wav.999999999.0.tmp", ".song.wav.x.0.tmp"})
        writeFile(s.path + "/" + name, "left");
    std::string error;
    ASSERT_TRUE(writeThrough(s.path + "/song.wav", "new", error)) << error;
    EXPECT_EQ(s.entries(), (std::vector<std::string>{".other.wav.999999999.0.tmp", live, ".song.wav.x.0.tmp", "song.wav"}));
    // The check that comes before a command's work leaves nothing behind either.
    EXPECT_TRUE(OutputTarget::check(s.path + "/next.wav", error)) << error;
    EXPECT_FALSE(OutputTarget::check(s.path, error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
    EXPECT_EQ(s.entries().size(), 4u);
}

TEST(OutputTarget, RootKeepsTheReplacedFilesOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    ScratchDirectory s("target");
    const std::string path = s.path + "/owned";
    writeFile(path, "old");
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    std::string error;
    ASSERT_TRUE(writeThrough(path, "new", error)) << error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
}

TEST(OutputTarget, ASignalRemovesTheTemporaryAndSetsTheStatus)
{
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        ScratchDirectory s("target");
        const std::string path = s.path + "/out";
        writeFile(path, "old");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OutputTarget target;
            std::string error;
            if (target.open(path, error) < 0)
                _exit(1);
            ::raise(c.signal);
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.signal;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(s.entries(), std::vector<std::string>{"out"}) << c.signal;
        EXPECT_EQ(readFile(path), "old");
    }
    // Once no temporary is open, the signals are as they were.
    struct sigaction action;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &action), 0);
    {
        OutputTarget target;
        std::string error;
        ScratchDirectory s("target");
        ASSERT_GE(target.open(s.path + "/x", error), 0);
    }
    struct sigaction after;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, action.sa_handler);
}

} // namespace
