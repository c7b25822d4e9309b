// Opening, seeking, stopping and rendering the song, live and into a file.
#include "player/SongPlayer.h"

#include <algorithm>
#include <memory>

namespace tallisk {

namespace {

// Keeps the output's render callback from running while the player's state changes.
// Without an output nothing calls back, and there is nothing to hold.
class OutputLock {
public:
    explicit OutputLock(SoundOutput* output) : output_(output)
    {
        if (output_ != nullptr)
            output_->lock();
    }
    ~OutputLock()
    {
        if (output_ != nullptr)
            output_->unlock();
    }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    SoundOutput* output_;
};

} // namespace

void SongPlayer::reset()
{
    sequencer.reset(song);
    if (sequencer.sampleRate == 0)
        return;
    synth.init(song.patchMap, int32_t(sequencer.sampleRate));
    synth.setGlobals(song.globals);
    synth.setSpeechTexts(song.speechTexts);
}

void SongPlayer::step()
{
    if (sequencer.step())
        synth.processMidi(sequencer.midiBuffer);
}

void SongPlayer::passFrames(uint32_t frames)
{
    samplesToNext -= frames;
    if (samplesToNext != 0)
        return;
    step();
    samplesToNext = sequencer.state == STATE_PLAYING ? nextInterval() : NO_EVENT;
}

bool SongPlayer::open(const uint8_t* image, uint32_t sampleRate, std::string& error)
{
    OutputLock lock(output);
    if (ready) {
        sequencer.state = STATE_STOPPED;
        ready = 0;
    }
    // Above the highest rate a control frame no longer fits the synthesizer's work buffers.
    if (sampleRate == 0 || sampleRate > uint32_t(MAX_SAMPLE_RATE)) {
        error = "sample rate " + std::to_string(sampleRate) + " Hz is outside 1 to " +
                std::to_string(MAX_SAMPLE_RATE) + " Hz";
        return false;
    }
    sequencer.sampleRate = sampleRate;
    if (!parse(image)) {
        error = "a block of the song image exceeds its size limit";
        return false;
    }
    reset();
    synth.setMeterMode(1);
    measureLength();
    ready = 1;
    return true;
}

void SongPlayer::measureLength()
{
    lengthMs = 0;
    ready = 0;
    sequencer.state = STATE_PLAYING;
    samplesToNext = 0;
    sequencer.remainderSum = 0;
    uint32_t total = 0;
    uint64_t wholeTotal = 0;
    do {
        // The synthesizer is not told: play and file rendering start it afresh, discarding
        // whatever the messages would build. A step with a data byte above 127 still goes,
        // since it may hold a reset, and each reset draws sample-and-hold seeds.
        if (sequencer.step() && sequencer.midiDataAbove127)
            synth.processMidi(sequencer.midiBuffer);
        samplesToNext = sequencer.state == STATE_PLAYING ? nextInterval() : 0;
        total += samplesToNext;
        wholeTotal += samplesToNext;
    } while (sequencer.state == STATE_PLAYING);
    lengthFrames = total;
    wholeLengthFrames = wholeTotal;
    // Whole seconds; held to 32 bits, which only very low rates could exceed.
    const uint64_t ms = uint64_t(total / sequencer.sampleRate) * 1000u;
    lengthMs = uint32_t(std::min<uint64_t>(ms, 0xFFFFFFFFu));
    ready = 1;
    samplesToNext = 0;
    sequencer.remainderSum = 0;
    sequencer.state = STATE_STOPPED;
}

void SongPlayer::play(int32_t startMs)
{
    OutputLock lock(output);
    const uint32_t rate = sequencer.sampleRate;
    if (!ready || rate == 0)
        return;
    sequencer.state = STATE_STOPPED;
    reset();
    ready = 0;
    const int64_t scaled = int64_t(startMs) * int64_t(rate) / int64_t(timeUnitsPerSecond);
    const uint64_t target = scaled < 0 ? 0 : uint64_t(scaled);
    sequencer.state = STATE_PLAYING;
    samplesToNext = 0;
    sequencer.remainderSum = 0;
    uint32_t position = 0;
    if (target != 0) {
        // Every event before the target reaches the synthesizer; nothing is rendered.
        do {
            position += samplesToNext;
            step();
            samplesToNext = sequencer.state == STATE_PLAYING ? nextInterval() : NO_EVENT;
        } while (sequencer.state == STATE_PLAYING && uint64_t(position) + samplesToNext < target);
    }
    gain = 1.0f;
    samplesToNext = position + samplesToNext - uint32_t(target);  // frames from the target to the next event
    fadeStep = 0.0f;
    ready = 1;
}

// Takes the lock too, although it writes single fields: the real-time render reads and
// writes the same fields, and only the lock orders the two threads' accesses.
void SongPlayer::stop(int32_t fadeMs)
{
    OutputLock lock(output);
    if (!ready)
        return;
    if (fadeMs <= 0) {
        sequencer.state = STATE_STOPPED;
        return;
    }
    const int64_t frames = int64_t(fadeMs) * int64_t(sequencer.sampleRate) / int64_t(timeUnitsPerSecond);
    // A fade shorter than one frame ends after the first frame.
    fadeStep = gain / float(uint64_t(std::max<int64_t>(frames, 1)));
}

bool SongPlayer::isPlaying() const
{
    OutputLock lock(output);
    return ready && sequencer.state == STATE_PLAYING;
}

void SongPlayer::close()
{
    OutputLock lock(output);
    if (!ready)
        return;
    sequencer.state = STATE_STOPPED;
    ready = 0;
}

void SongPlayer::applyFade(float* buffer, uint32_t frames)
{
    float g = gain;
    const float fall = fadeStep;
    for (uint32_t i = 0; i < frames; ++i) {
        buffer[2 * i] = buffer[2 * i] * g;
        buffer[2 * i + 1] = buffer[2 * i + 1] * g;
        g = g - fall;
        if (g < 0.0f)
            g = 0.0f;
    }
    gain = g;
    if (g == 0.0f && ready)
        sequencer.state = STATE_STOPPED;
}

float SongPlayer::progressFraction(uint64_t framesDone) const
{
    // Counted as 16-bit stereo bytes whatever the file's sample format.
    const double data = double(framesDone * 4);
    if (lengthMs != 0)
        return float(data * (1000.0 / (double(lengthMs) * 4.0 * double(sequencer.sampleRate))));
    // A song shorter than a second: measured against its frames instead.
    return float(data / (4.0 * double(std::max<uint32_t>(lengthFrames, 1))));
}

bool SongPlayer::renderToFile(const char* fileName, const FileRenderOptions& options, std::string& error)
{
    const uint32_t rate = sequencer.sampleRate;
    if (!ready || rate == 0) {
        error = "no song is open";
        return false;
    }
    {
        OutputLock lock(output);
        sequencer.state = STATE_STOPPED;
        reset();
        // Nobody sees the levels of a file render: the reset after it clears them.
        synth.setMetersOff(true);
        gain = 1.0f;
        fadeStep = 0.0f;
        samplesToNext = 0;
        sequencer.remainderSum = 0;
        ready = 0;  // the real-time render now outputs silence and leaves the synthesizer alone
        sequencer.state = STATE_PLAYING;
    }

    // Started before the first frame and joined after the last, never inside the render.
    std::unique_ptr<FrameWorkers> workers;
    if (options.threads > 1) {
        workers = std::make_unique<FrameWorkers>(options.threads);
        synth.setWorkers(workers.get());
    }
    // An eighth of a second per piece at most; at least one frame at absurdly low rates.
    const uint32_t chunkFrames = std::max<uint32_t>(rate / 8, 1);
    WavWriter writer;
    bool ok = writer.create(fileName, rate, options.format, chunkFrames, wholeLengthFrames + options.tailFrames);
    if (ok) {
        std::unique_ptr<float[]> block(new float[2 * size_t(chunkFrames)]);
        uint64_t framesDone = 0;
        auto renderPiece = [&](uint32_t k) {
            synth.render(block.get(), int32_t(k), nullptr, 0);
            if (!writer.write(block.get(), k))
                return false;
            framesDone += k;
            if (options.progress != nullptr)
                options.progress(options.progressContext, progressFraction(framesDone));
            return true;
        };
        while (sequencer.state == STATE_PLAYING) {
            const uint32_t k = std::min(samplesToNext, chunkFrames);
            if (k > 0 && !renderPiece(k)) {
                ok = false;
                break;
            }
            passFrames(k);
        }
        // The ended state's rendering: what still sounds after the last event.
        for (uint32_t left = options.tailFrames; ok && left > 0;) {
            const uint32_t k = std::min(left, chunkFrames);
            ok = renderPiece(k);
            left -= k;
        }
        ok = ok && writer.finish();
    }
    if (!ok)
        error = writer.error();

    OutputLock lock(output);
    synth.setWorkers(nullptr);
    reset();
    if (!ok)
        sequencer.state = STATE_STOPPED;
    ready = 1;
    return ok;
}

}  // namespace tallisk
