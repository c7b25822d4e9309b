// The program's song: read from its own file, from a named image or the embedded bytes.
#include "app/ShellSongImage.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "app/Shell.h"
#include "data/EmbeddedSong.h"
#include "player/SongLoader.h"
#include "player/SongPayload.h"
#include "player/SongPlayer.h"

namespace tallisk {

namespace {

// Process-wide, as the player that reads them in place.
struct Chosen {
    std::vector<uint8_t> image;  // empty: the embedded song
    std::string title, webAddress;
    std::string windowTitle = WINDOW_TITLE;
    std::string renderFile = RENDER_FILE_NAME;
} chosen;

// The largest image the payload may hold beside a program of up to 256 MiB; anything larger
// is not read into memory.
constexpr std::streamoff MAX_FILE = std::streamoff(MAX_PAYLOAD_IMAGE) + (std::streamoff(256) << 20);

bool readFile(const char* path, std::vector<uint8_t>& bytes, std::string& error)
{
    // A FIFO, a device or a folder would block the start or be read without end.
    struct stat info{};
    if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        error = std::string(path) + ": not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = std::string(path) + ": cannot open: " + std::strerror(errno);
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || size > MAX_FILE) {
        error = std::string(path) + ": cannot read its size, or it is too large";
        return false;
    }
    bytes.resize(size_t(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = std::string(path) + ": read error";
        return false;
    }
    return true;
}

bool validate(const std::vector<uint8_t>& image, const std::string& name, std::string& error)
{
    if (image.size() >= 4 && std::memcmp(image.data(), "MThd", 4) == 0) {
        error = name + ": this is a MIDI file, not a song image: songtool build " + name + " -o SONG.song makes one";
        return false;
    }
    SongImage song;
    const LoadResult load = loadSongImage(image.data(), image.size(), DEFAULT_SAMPLE_RATE, song);
    if (!load.ok)
        error = name + ": " + load.describe();
    return load.ok;
}

std::string fileName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
#if defined(_WIN32)
    const char* backslash = std::strrchr(path, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash))
        slash = backslash;
#endif
    return slash == nullptr ? path : slash + 1;
}

std::string ownPath()
{
#if defined(_WIN32)
    char own[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    return length > 0 && length < sizeof own ? std::string(own, length) : std::string("tallisk.exe");
#else
    return "/proc/self/exe";
#endif
}

// The program's own name, as the user sees it: "mysong", not "mysong.exe".
std::string ownName()
{
#if defined(_WIN32)
    return programName(ownPath().c_str());
#else
    std::error_code ignored;
    const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return programName(target.empty() ? nullptr : target.c_str());
#endif
}

// The payload after the program's last ELF byte, if there is anything there.
bool readOwnPayload(bool& packed, std::string& error)
{
    const std::string selfPath = ownPath();
    const char* self = selfPath.c_str();
    std::vector<uint8_t> file;
    size_t end = 0;
    if (!readFile(self, file, error) || !programEnd(file.data(), file.size(), end, error)) {
        error = "cannot read this program's own file: " + error;
        return false;
    }
    packed = end < file.size();
    if (!packed && packMarkSet()) {
        error = "this program was packed with a song, but the packed song is gone from its file (strip removes it): "
                "pack the image again";
        return false;
    }
    if (!packed)
        return true;
    SongPayload payload;
    if (!decodePayload(file.data() + end, file.size() - end, payload, error) ||
        !validate(payload.image, "the packed song's image", error)) {
        error += " (the song is appended to this program's file from byte " + std::to_string(end) + ")";
        return false;
    }
    chosen.image = std::move(payload.image);
    chosen.title = std::move(payload.title);
    chosen.webAddress = std::move(payload.webAddress);
    // Its own song, under its own name: two packed songs in one folder keep their renders apart.
    chosen.windowTitle = chosen.title.empty() ? ownName() : chosen.title;
    chosen.renderFile = Shell::fileStem(chosen.title, ownName()) + ".wav";
    return true;
}

} // namespace

bool chooseShellSong(const char* imagePath, const char* builtInWebAddress, std::string& error,
                     std::string* windowError)
{
    chosen = {};
    if (imagePath != nullptr) {
        std::vector<uint8_t> image;
        if (!readFile(imagePath, image, error) || !validate(image, imagePath, error)) {
            if (windowError != nullptr)
                *windowError = error;
            return false;
        }
        chosen.image = std::move(image);
        chosen.title = fileName(imagePath);
        // Beside the song's own name, never over it.
        const std::string stem = chosen.title.substr(0, chosen.title.find_last_of('.'));
        chosen.renderFile = Shell::fileStem(stem, "song") + ".wav";
        if (chosen.renderFile == chosen.title)
            chosen.renderFile = Shell::fileStem(chosen.title, "song") + ".wav";
        return true;
    }
    bool packed = false;
    if (!readOwnPayload(packed, error)) {
        // The listener can do one thing about it; the details are for the one who packed it.
        if (windowError != nullptr)
            *windowError = "This program's song is damaged; download it again.";
        return false;
    }
    if (!packed) {
        chosen.title = TALLISK_SONG_TITLE;
        chosen.webAddress = builtInWebAddress;
    }
    return true;
}

SongBytes shellSongImage()
{
    if (chosen.image.empty())
        return {embeddedSongImage(), embeddedSongSize()};
    return {chosen.image.data(), chosen.image.size()};
}

const std::string& shellSongTitle() { return chosen.title; }
const std::string& shellWindowTitle() { return chosen.windowTitle; }
const std::string& shellRenderFile() { return chosen.renderFile; }
const std::string& shellSongWebAddress() { return chosen.webAddress; }
std::string shellLabelText() { return Shell::labelText(chosen.webAddress.c_str(), chosen.title.c_str()); }

std::string programName(const char* argv0)
{
    std::string name = argv0 != nullptr ? fileName(argv0) : std::string();
    if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".exe") == 0 || name.compare(name.size() - 4, 4, ".EXE") == 0))
        name.resize(name.size() - 4);
    return name.empty() ? std::string("tallisk") : name;
}

std::string shellUsage(const std::string& name)
{
    return "usage: " + name + " [IMAGE]\n" + "Plays \"" + (chosen.title.empty() ? chosen.windowTitle : chosen.title) +
           "\" in a small window: Play starts and stops it, Render Wave writes it into " + chosen.renderFile +
           " in the current folder, Escape ends the program.\n"
           "IMAGE: a song image file to play in its place (songtool build makes one of a MIDI file).\n"
           "Exit status: 0; 1 when the song cannot be read or there is no display; 2 for a usage error.\n";
}

}  // namespace tallisk
