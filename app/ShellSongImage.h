// The song the program carries and plays, and the texts its label shows: chosen once at
// start from the song packed into the program's own file, an image named on the command
// line, or the embedded song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SongBytes {
    const uint8_t* data;
    size_t size;
};

// Chooses the song, in this order: the image file at `imagePath` (null for none), the song
// packed into the program's own file, the embedded song with `builtInWebAddress`. The image
// passes the validating load. False with `error` naming the file and the fault; the embedded
// song is then not taken in its place.
bool chooseShellSong(const char* imagePath, const char* builtInWebAddress, std::string& error);

// The chosen bytes, in place, for the whole run; the embedded song before any choice.
SongBytes shellSongImage();
// The song's title: the packed one, the image's file name, or the embedded song's.
const std::string& shellSongTitle();
// The web address to show; empty when none was given.
const std::string& shellSongWebAddress();
// What the label shows at rest: the web address when there is one, otherwise the title.
std::string shellLabelText();
