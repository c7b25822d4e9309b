// The functions over the program's one song player and its sound output; the shell uses
// only these.
#pragma once

#include <cstdint>
#include <string>

#include "audio/SoundOutput.h"
#include "player/SongPlayer.h"

namespace tallisk {

// Opens the song (sampleRate 0 means DEFAULT_SAMPLE_RATE) whatever the output does, then
// starts `output` with playerRenderCallback; the result is the output's. An output from an
// earlier call is closed first. `output` must stay alive until songClose.
bool songOpen(const uint8_t* image, uint32_t sampleRate, SoundOutput& output);
void songPlay(int32_t startMs);
void songStop(int32_t fadeMs);
bool songIsPlaying();
// The whole song into a 16-bit PCM WAV file; `progress` may be null. False, with `error`
// told why, when no complete file was written.
bool songRenderToFile(const char* fileName, ProgressCallback progress, void* progressContext, std::string& error);
// Closes the sound output, then the player.
void songClose();
// The output's RenderCallback: `context` is the player, whose render overwrites the buffer.
void playerRenderCallback(void* context, float* buffer, uint32_t frames);
// The one player, for what the facade does not cover (level meters, tests).
SongPlayer& songPlayer();

}  // namespace tallisk
