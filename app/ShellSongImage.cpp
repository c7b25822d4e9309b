// The carried song: the embedded image, in place.
#include "app/ShellSongImage.h"

#include "data/EmbeddedSong.h"

SongBytes shellSongImage() { return {embeddedSongImage(), embeddedSongSize()}; }

const char* shellSongTitle() { return TALLISK_SONG_TITLE; }
