// The page's player: the packed song decoded and checked as the window program does it, the
// live render, and the WAV file in pieces, since a page cannot write a file as it goes.
#include "web/WebSong.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "player/SongLoader.h"
#include "player/SongPayload.h"
#include "player/SongPlayer.h"
#include "player/WavWriter.h"

namespace tallisk {

namespace {

// An eighth of a second, the piece the native render writes at a time.
constexpr uint32_t WAV_PIECE = DEFAULT_SAMPLE_RATE / 8;

struct WebState {
    std::vector<uint8_t> payloadBytes;
    SongPayload payload;
    std::string error;
    SongPlayer player;
    float piece[2 * WEB_MAX_PIECE];
    uint32_t digest = 0;
    // The file being made: its format and the frames still to come.
    WavSampleFormat wavFormat = WavSampleFormat::Pcm16;
    uint64_t wavFramesLeft = 0;
    float wavFloats[2 * WAV_PIECE];
    uint8_t chunk[8 * WAV_PIECE];
};

// Static: the player is far larger than a page's stack.
WebState state;

void putU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

extern "C" {

uint8_t* webPayloadBuffer(uint32_t size)
{
    state.payloadBytes.assign(size, 0);
    return state.payloadBytes.data();
}

const char* webOpen()
{
    state.player.close();
    std::string error;
    if (!decodePayload(state.payloadBytes.data(), state.payloadBytes.size(), state.payload, error)) {
        state.error = "the packed song: " + error;
        return state.error.c_str();
    }
    SongImage song;
    const LoadResult load =
        loadSongImage(state.payload.image.data(), state.payload.image.size(), DEFAULT_SAMPLE_RATE, song);
    if (!load.ok) {
        state.error = "the song image: " + load.describe();
        return state.error.c_str();
    }
    if (!state.player.open(state.payload.image.data(), DEFAULT_SAMPLE_RATE, error)) {
        state.error = "the song image: " + error;
        return state.error.c_str();
    }
    return nullptr;
}

const char* webTitle() { return state.payload.title.c_str(); }
const char* webWebAddress() { return state.payload.webAddress.c_str(); }
double webLengthFrames() { return double(state.player.wholeLengthFrames); }

void webPlay()
{
    state.player.play(0);
    state.digest = 0;
}

void webStop() { state.player.stop(0); }
int webIsPlaying() { return state.player.isPlaying() ? 1 : 0; }

float* webRender(uint32_t frames)
{
    frames = std::min(frames, WEB_MAX_PIECE);
    state.player.render(state.piece, frames, 0);
    uint8_t bytes[4];
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        putU32(bytes, std::bit_cast<uint32_t>(state.piece[i]));
        state.digest = crc32(bytes, 4, state.digest);
    }
    return state.piece;
}

uint32_t webDigest() { return state.digest; }

uint32_t webWavBegin(int floatSamples)
{
    state.wavFormat = floatSamples != 0 ? WavSampleFormat::Float32 : WavSampleFormat::Pcm16;
    const uint64_t frames = state.player.wholeLengthFrames;
    if (!wavLengthError(state.wavFormat, frames).empty())
        return 0;
    const uint32_t bytesPerFrame = state.wavFormat == WavSampleFormat::Float32 ? 8 : 4;
    const uint32_t header = wavHeader(state.chunk, state.wavFormat, DEFAULT_SAMPLE_RATE, uint32_t(frames * bytesPerFrame));
    state.wavFramesLeft = frames;
    state.player.play(0);
    return header;
}

uint32_t webWavNext()
{
    const uint32_t k = uint32_t(std::min<uint64_t>(state.wavFramesLeft, WAV_PIECE));
    if (k == 0)
        return 0;
    state.player.render(state.wavFloats, k, 0);
    state.wavFramesLeft -= k;
    if (state.wavFormat == WavSampleFormat::Pcm16) {
        pcmSamples(state.wavFloats, state.chunk, 2 * k);
        return 4 * k;
    }
    for (uint32_t i = 0; i < 2 * k; ++i)
        putU32(state.chunk + 4 * i, std::bit_cast<uint32_t>(state.wavFloats[i]));
    return 8 * k;
}

uint8_t* webChunk() { return state.chunk; }
}

}  // namespace tallisk
