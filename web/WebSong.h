// The song as a web page plays it: one player at 44100 Hz opened from a packed song, live
// pieces for an audio worklet and the whole song as the bytes of a WAV file, as the native
// render writes it. The functions are the module's exports, called from JavaScript.
#pragma once

#include <cstdint>

namespace tallisk {

extern "C" {

// Room for a packed song of `size` bytes, which the page copies in before webOpen.
uint8_t* webPayloadBuffer(uint32_t size);
// Decodes the packed song in the buffer and opens the player; null on success, otherwise
// what is wrong, as text.
const char* webOpen();
// The packed song's title and web address, as UTF-8 text.
const char* webTitle();
const char* webWebAddress();
// The song's length in frames from its first event to its last.
double webLengthFrames();

// Starts from the beginning; the digest of what was handed out starts afresh.
void webPlay();
void webStop();
int webIsPlaying();
// The next `frames` (at most WEB_MAX_PIECE) interleaved stereo frames; silence when stopped.
float* webRender(uint32_t frames);
// The CRC-32 of the float samples (little-endian bytes) handed out since webPlay.
uint32_t webDigest();

// Starts the whole song's WAV file: 16-bit PCM, or 32-bit float where `floatSamples` is
// non-zero. The header goes into webChunk; its size, or 0 when the song does not fit a WAV.
uint32_t webWavBegin(int floatSamples);
// The next piece of the file's samples into webChunk; its byte count, 0 at the end.
uint32_t webWavNext();
uint8_t* webChunk();
}

constexpr uint32_t WEB_MAX_PIECE = 4096;

}  // namespace tallisk
