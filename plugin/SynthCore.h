// What every plugin format shares: the synthesizer's stream at 44100 Hz (or at the host's
// rate), MIDI on its own frame of that stream, the conversion to the host's rate with its
// latency, and the bank in use. The format's wrapper brings events and buffers; loading banks
// and converters happens on its other threads, and only the hand-over is on the audio thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/RateConverter.h"
#include "plugin/EventQueue.h"
#include "plugin/PluginBank.h"
#include "synth/Synth.h"

constexpr uint32_t SYNTH_STREAM_RATE = 44100;

class SynthCore {
public:
    // What renders at one synthesizer rate: the converter to the host's rate and its delay.
    struct Engine {
        RateConverter* converter;
        uint32_t synthRate;
        uint32_t latency;  // host frames
    };

    SynthCore(const SynthCore&) = delete;
    SynthCore& operator=(const SynthCore&) = delete;
    ~SynthCore();

    // The General MIDI bank at the process's rate, converted to `hostRate`; where that rate
    // cannot be converted to (a build without the converter), the synthesizer runs at the
    // host's rate. Null, with `error` told why, when neither works.
    static std::unique_ptr<SynthCore> create(double hostRate, std::string& error);

    // Not on the audio thread, nor while it renders: the stream starts afresh.
    bool setHostRate(double hostRate, std::string& error);
    // Not on the audio thread.
    bool makeEngine(uint32_t synthRate, Engine& engine, std::string& error);
    // The host's rate if the synthesizer can run there, else the stream's own.
    uint32_t hostRateOrStream() const;

    // Audio thread: each returns what it replaced, for the caller to free elsewhere.
    // A new engine starts the stream afresh; a new bank keeps what sounds.
    RateConverter* useEngine(const Engine& engine);
    PluginBank* useBank(PluginBank* bank);
    // Audio thread: `bank` takes over at the synthesizer's next control frame, so that an
    // edit is heard from a frame's start. Only while no bank is pending.
    void queueBank(PluginBank* bank);
    // A queued bank has not yet taken over, or what it replaced is still to be taken.
    bool bankPending() const { return queuedBank_ != nullptr || replacedBank_ != nullptr; }
    // Audio thread: the bank a queued one replaced, once it has; the caller frees it elsewhere.
    PluginBank* takeReplacedBank();
    // Audio thread: one byte of a program's patch (or, with `global`, of the global block) set
    // on frame `blockFrame` of the coming render, as a message there would be, in the bank in
    // use and in one that waits; heard from the next control frame. A program the bank has no
    // patch for, or a byte past the patch's header, is left alone.
    void queueByteEdit(uint32_t blockFrame, bool global, int program, int index, uint8_t value);
    // Audio thread: each channel's program, as the synthesizer plays it.
    void programs(int32_t out[NUM_CHANNELS]) const;

    // The host's stream starts again at frame 0.
    void restart();
    // A message on frame `blockFrame` of the coming render; what the synthesizer does not
    // take (system messages but reset, broken ones) is dropped.
    void queueMidi(uint32_t blockFrame, const uint8_t* message, uint32_t size);
    // Real-time safe.
    void render(float* left, float* right, uint32_t frames);

    uint32_t latency() const { return latency_; }
    uint32_t synthRate() const { return synthRate_; }
    double hostRate() const { return hostRate_; }
    const PluginBank& bank() const { return *bank_; }

private:
    SynthCore() = default;

    static uint32_t renderSource(void* self, float* out, uint32_t maxFrames);
    uint32_t renderSynth(float* out, uint32_t frames);
    void applyEvent(const QueuedEvent& event);
    uint64_t streamFrameOf(uint32_t blockFrame) const;
    void setPatchByte(int program, int index, uint8_t value);
    void setGlobalByte(int index, uint8_t value);
    void startSynth();
    uint32_t measureLatency(uint32_t synthRate) const;

    double hostRate_ = 0.0;
    uint32_t synthRate_ = 0;
    bool converting_ = false;
    bool joined_ = false;         // counted in ProcessRate
    uint32_t latency_ = 0;        // host frames
    uint32_t silentFrames_ = 0;   // of the latency, still to be output since the stream began
    uint64_t hostFrame_ = 0;      // frames rendered since the start
    uint64_t streamStart_ = 0;    // the host frame where the synthesizer's stream began
    uint64_t streamFrame_ = 0;    // frames the stream has rendered

    std::unique_ptr<Synth> synth_;
    PluginBank* bank_ = nullptr;
    PluginBank* queuedBank_ = nullptr;
    PluginBank* replacedBank_ = nullptr;
    RateConverter* converter_ = nullptr;
    EventQueue queue_;
    static constexpr uint32_t SCRATCH_FRAMES = 512;
    float scratch_[2 * SCRATCH_FRAMES] = {};
};
