// The song the program carries and plays, and the texts its label shows: chosen once at
// start from the song packed into the program's own file, an image named on the command
// line, or the embedded song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tallisk {

struct SongBytes {
    const uint8_t* data;
    size_t size;
};

// Chooses the song, in this order: the image file at `imagePath` (null for none), the song
// packed into the program's own file, the embedded song with `builtInWebAddress`. The image
// passes the validating load. False with `error` naming the file and the fault, and
// `windowError` (may be null) what a window tells the listener; the embedded song is then not
// taken in its place.
bool chooseShellSong(const char* imagePath, const char* builtInWebAddress, std::string& error,
                     std::string* windowError = nullptr);

// The chosen bytes, in place, for the whole run; the embedded song before any choice.
SongBytes shellSongImage();
// The song's title: the packed one, the image's file name, or the embedded song's.
const std::string& shellSongTitle();
// The window's title: a packed song's title, else the program's.
const std::string& shellWindowTitle();
// Where Render Wave writes: the packed song's title (or the program's own name) made a safe
// file name, an image's name with .wav, or the embedded song's file name; with ".wav".
const std::string& shellRenderFile();
// The web address to show; empty when none was given.
const std::string& shellSongWebAddress();
// What the label shows at rest: the web address when there is one, otherwise the title.
std::string shellLabelText();
// The name a program runs under, from its argv[0]: the file's name without ".exe".
std::string programName(const char* argv0);
// What --help prints: the usage under `name`, and what the program does with its song.
std::string shellUsage(const std::string& name);

}  // namespace tallisk
