// Files, scratch directories and shell commands for the tests that drive programs and the file system.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The whole file; empty when it cannot be read.
template <class Bytes = std::string>
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A fresh, empty directory of one test's own, removed with all it holds afterwards, even
// what the test made read-only. Mode 0755, so that a program run as another user may enter.
struct ScratchDirectory {
    std::string path;

    explicit ScratchDirectory(const std::string& name)
    {
        std::string pattern = testing::TempDir() + name + ".XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a directory like " << pattern;
            return;
        }
        path = pattern;
        std::error_code error;
        std::filesystem::permissions(path, std::filesystem::perms(0755), error);
        EXPECT_FALSE(error) << path << ": " << error.message();
    }
    ~ScratchDirectory()
    {
        if (path.empty())
            return;
        namespace fs = std::filesystem;
        // The iterator enters a directory only after this loop has made it accessible; links
        // are not followed.
        std::error_code error, ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto i = fs::recursive_directory_iterator(path, ignored); i != fs::end(i); i.increment(ignored))
            if (i->symlink_status(ignored).type() == fs::file_type::directory)
                fs::permissions(i->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, error);
        EXPECT_FALSE(error) << path << ": " << error.message();
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }

    // The names directly inside, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

struct CommandRun {
    int status;  // the exit status, or -1 when a signal ended the shell
    std::string out;
    std::string err;
};

// Runs `command` through the shell with its stdout and its last command's stderr captured.
inline CommandRun runCommand(const std::string& command)
{
    std::string errFile = testing::TempDir() + "stderr.XXXXXX";
    const int fd = mkstemp(errFile.data());
    if (fd < 0) {
        ADD_FAILURE() << "cannot make a file like " << errFile;
        return {-1, "", ""};
    }
    close(fd);
    CommandRun run{};
    FILE* pipe = popen((command + " 2>" + errFile).c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        std::remove(errFile.c_str());
        return {-1, "", ""};
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.out.append(chunk, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readFile(errFile);
    std::remove(errFile.c_str());
    return run;
}
