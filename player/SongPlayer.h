// The one song player: its song image, sequencer and synthesizer, playback control with
// silent seeking and fades, the real-time render and offline rendering to a WAV file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/SoundOutput.h"
#include "player/Sequencer.h"
#include "player/SongImage.h"
#include "player/WavWriter.h"
#include "synth/Synth.h"

namespace tallisk {

constexpr uint32_t TIME_UNITS_PER_SECOND = 1000;  // start and fade times are in milliseconds

// Told the fraction done after every piece written to a file; it ends slightly above 1.0
// when the song's length is not a whole number of seconds.
using ProgressCallback = void (*)(void* context, float fraction);

struct FileRenderOptions {
    WavSampleFormat format = WavSampleFormat::Pcm16;
    // Frames rendered after the last event, so that releases and reverb are not cut off.
    uint32_t tailFrames = 0;
    // Threads that share each frame, the calling one included; the samples are the same
    // for any number.
    int threads = 1;
    ProgressCallback progress = nullptr;  // may be null
    void* progressContext = nullptr;
};

class SongPlayer {
public:
    SongPlayer() = default;
    SongPlayer(const SongPlayer&) = delete;
    SongPlayer& operator=(const SongPlayer&) = delete;

    // Parses the image, starts the synthesizer and measures the song; sampleRate from 1 to
    // MAX_SAMPLE_RATE. False, with the player not ready and `error` told why, when the rate
    // is out of range or a block of the image exceeds its limit.
    bool open(const uint8_t* image, uint32_t sampleRate, std::string& error);
    // Starts afresh and sends every event before startMs (negative counts as 0) to the
    // synthesizer without rendering anything; beyond the end the player is left ended.
    void play(int32_t startMs);
    // 0 or less stops at once; otherwise the sound fades out linearly over fadeMs and then stops.
    void stop(int32_t fadeMs);
    bool isPlaying() const;
    // Fills `frames` interleaved stereo frames, or adds to them when `add` is non-zero,
    // handing every event to the synthesizer at its exact frame. Real-time safe.
    void render(float* buffer, uint32_t frames, uint32_t add) { renderWith(buffer, frames, add, SynthRender{synth}); }
    // render with the synthesizer's part done by renderFrames(out, frames, add).
    template <class RenderFrames>
    void renderWith(float* buffer, uint32_t frames, uint32_t add, RenderFrames&& renderFrames);
    void close();
    // Walks the whole song once; part of open.
    void measureLength();
    // Renders the song from its first event to its last (and options.tailFrames beyond)
    // into a WAV file that replaces `fileName` only when complete. False, with `error` told
    // why, when no song is open or the file cannot be created or written.
    bool renderToFile(const char* fileName, const FileRenderOptions& options, std::string& error);
    // The output whose lock keeps its render callbacks away while the player changes state;
    // null while no output calls back.
    void attachOutput(SoundOutput* soundOutput) { output = soundOutput; }

    // Records the image's layout; false if a block exceeds its limit.
    bool parse(const uint8_t* image) { return song.parse(image); }
    // Rewinds the sequencer and, once a sample rate is set, starts the synthesizer afresh
    // with the song's patches, global settings and speech texts.
    void reset();
    // One sequencer step; its MIDI buffer goes to the synthesizer.
    void step();
    uint32_t nextInterval() { return sequencer.nextInterval(); }

    SongImage song;
    Sequencer sequencer;  // also holds the player's state, sampleRate and remainderSum
    uint32_t timeUnitsPerSecond = TIME_UNITS_PER_SECOND;
    uint32_t ready = 0;  // 1 while a song is open and nothing is rebuilding the sequencer state
    uint32_t lengthMs = 0;      // whole seconds only
    uint32_t lengthFrames = 0;  // frames from the first event to the last
    uint64_t wholeLengthFrames = 0;  // the same, where lengthFrames would wrap
    float gain = 1.0f;
    float fadeStep = 0.0f;  // subtracted from gain after each frame; 0 while no fade runs
    uint32_t samplesToNext = 0;
    Synth synth;
    SoundOutput* output = nullptr;

private:
    struct SynthRender {
        Synth& synth;
        void operator()(float* out, uint32_t frames, uint32_t add) const
        {
            synth.renderDeferred(out, int32_t(frames), nullptr, int32_t(add));
        }
    };

    // Counts off frames rendered; at the event position, steps.
    void passFrames(uint32_t frames);
    void applyFade(float* buffer, uint32_t frames);
    float progressFraction(uint64_t framesDone) const;
};

template <class RenderFrames>
void SongPlayer::renderWith(float* buffer, uint32_t frames, uint32_t add, RenderFrames&& renderFrames)
{
    if (buffer == nullptr)
        return;
    if (ready && sequencer.state == STATE_PLAYING) {
        float* out = buffer;
        uint32_t remaining = frames;
        while (remaining > 0) {
            // If the song ends here, samplesToNext becomes NO_EVENT and the rest of the
            // buffer is rendered in one piece: the synthesizer's tails.
            const uint32_t k = samplesToNext < remaining ? samplesToNext : remaining;
            if (k > 0) {
                renderFrames(out, k, add);
                out += 2 * size_t(k);
                remaining -= k;
            }
            passFrames(k);
        }
    } else if (ready && sequencer.state == STATE_ENDED) {
        renderFrames(buffer, frames, add);
    } else if (add == 0) {
        for (size_t i = 0; i < 2 * size_t(frames); ++i)
            buffer[i] = 0.0f;
    }
    // The sequencer counts samples and never reads them: the events between pieces went in
    // while the last frames' master chains were still to run. Not while a file render owns
    // the synthesizer.
    if (ready)
        synth.settle();
    if (fadeStep != 0.0f)
        applyFade(buffer, frames);
}

}  // namespace tallisk
