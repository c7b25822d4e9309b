// The synthesizer instance: one record that holds every voice, channel, effect and buffer,
// cleared by init and never allocating afterwards, and the host's hooks that init keeps.
#pragma once

#include <cstdint>
#include <type_traits>

#include "speech/SpeechSynth.h"
#include "synth/Channel.h"
#include "synth/FrameWorkers.h"
#include "synth/MasterFilter.h"
#include "synth/MidiInput.h"
#include "synth/Modulation.h"
#include "synth/Patch.h"
#include "synth/ThreadPlan.h"
#include "synth/VoiceAllocator.h"
#include "synth/VoiceRenderer.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/ModDelay.h"
#include "synth/effects/Reverb.h"
#include "dsp/DcBlocker.h"
#include "dsp/RateConstants.h"
#include "synth/voice/Voice.h"

namespace tallisk {

constexpr int SPEECH_CHANNEL = 15;
constexpr int CONTROLLER_SLOTS = 8;  // [0] program, [1..7] controllers 1 to 7
constexpr int VOICE_PARAM_ROW = (VOICE_PARAM_COUNT + 15) / 16 * 16;

// Called with a stereo block of one frame: for tests and analysis, never needed to play.
using ChannelTap = void (*)(void* context, int channel, const float* buffer, int count);
// The channel number levelTap gives the master output.
constexpr int MASTER_TAP = NUM_CHANNELS;

// What a channel's thread writes in a shared frame besides its strip: on cache lines of its
// own, so that threads that take neighbouring channels do not pass the lines back and forth.
struct alignas(64) ChannelControl {
    float params[CHANNEL_PARAM_COUNT];
    bool paramsSet;  // the strip was last set from params
    bool setEarly;   // set this frame by its thread after its voices' steps
    float levels[2];
};

// Everything init clears, in one record.
struct SynthState {
    const uint8_t* patchMap;
    int32_t runningStatus;
    int32_t sampleRate;
    VoiceAllocator allocator;
    int32_t frameRemaining;            // samples of the current frame not yet delivered
    uint8_t controllers[NUM_CHANNELS][CONTROLLER_SLOTS];
    // Rows and voices on cache lines of their own: threads that share the voices write
    // neighbouring ones.
    alignas(64) float voiceParams[MAX_VOICES][VOICE_PARAM_ROW];
    Voice voices[MAX_VOICES];
    ChannelControl channelControls[NUM_CHANNELS];
    float channelRateScale;  // the rate the strips were set at
    Channel channels[NUM_CHANNELS];
    float globalValues[GLOBAL_PARAM_COUNT];
    Reverb reverb;
    ModDelay globalDelay;
    DcBlocker masterDc;
    Compressor globalCompressor;
    MasterFilter masterLowCut;
    MasterFilter masterHighCut;
    float globalDelayLines[2][GLOBAL_DELAY_LINE_LENGTH];
    float chorusLines[NUM_CHANNELS][2][CHORUS_LINE_LENGTH];
    VoiceRenderer voiceRenderer;
    float channelBuffer[MAX_FRAME_LENGTH * 2];
    float reverbBus[MAX_FRAME_LENGTH];
    float delayBus[MAX_FRAME_LENGTH];
    float mainMix[MAX_FRAME_LENGTH * 2];
    float auxBusA[MAX_FRAME_LENGTH * 2];
    float auxBusB[MAX_FRAME_LENGTH * 2];
    SpeechSynth speech;
    int32_t meterMode;
    // Set by a host that reads no levels, such as a render to a file.
    bool metersOff;
    float mainLevels[2];
    // Such a frame has left: the next frame first resets the units that are not finite.
    bool nonFinitePending;
    ThreadPlan plan;  // the shared frame's, published to the workers with the run
    // Each thread's strips that run up to their sends beside the others this frame, found by
    // whoever stepped the thread's voices: its own strips then wait for no other thread.
    struct alignas(64) ApartStrips {
        uint32_t channels;
    };
    ApartStrips apartStrips[ThreadPlan::MAX_THREADS];
    // The shared frames send into these buses, one set per frame in turn, while the master
    // chain copies the previous frame's set into its own buses and runs beside them.
    float sharedMain[2][MAX_FRAME_LENGTH * 2];
    float sharedReverb[2][MAX_FRAME_LENGTH];
    float sharedDelay[2][MAX_FRAME_LENGTH];
    int32_t sharedSet;       // this frame's set
    bool masterWaiting;      // the current run takes the previous frame's master chain
    bool masterPending;      // the latest frame's master chain has not run
    // The buses this frame's strips send into: the master's own, or a shared set.
    float* mixMain;
    float* mixReverb;
    float* mixDelay;
    // Samples handed out before their frame's master chain ran, written once it has.
    struct OutputPiece {
        float* out;
        float* outRight;
        int32_t from;  // the first sample within the frame
        int32_t count;
        int32_t add;
    };
    static constexpr int MAX_PIECES = 32;
    OutputPiece pieces[MAX_PIECES];
    int32_t pieceCount;
};
static_assert(std::is_trivially_copyable_v<SynthState>);

// Outside code sees only the operations below; tests read the state through SynthProbe.
class Synth {
public:
    Synth() = default;
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Clears everything and starts afresh; sampleRate at most MAX_SAMPLE_RATE.
    void init(const uint8_t* patchMap, int32_t sampleRate);
    // Another bank's patches for the notes that sound and those to come.
    void setPatchMap(const uint8_t* map) { state_.patchMap = map; }
    // The first GLOBAL_PARAM_COUNT bytes of a global block.
    void setGlobals(const uint8_t* globals);
    // 64 zero-terminated texts, read in place.
    void setSpeechTexts(const char* const* texts);
    // Applies every message up to the end marker.
    void processMidi(const uint8_t* buffer);
    // The next `count` stereo samples: interleaved into `out`, or left into `out` and right
    // into `outRight`; added to what the buffers hold when `add` is non-zero.
    void render(float* out, int32_t count, float* outRight, int32_t add);
    // render, except that with workers the samples of the latest frames may be written only
    // by the next settle(): each frame's master chain then runs beside the next frame's
    // voices. The buffers must stay in place until then.
    void renderDeferred(float* out, int32_t count, float* outRight, int32_t add);
    // Every sample renderDeferred handed out is written, and the levels are the latest.
    void settle();
    // 0: peak with decay; anything else: mean square over each frame.
    void setMeterMode(int32_t mode) { state_.meterMode = mode; }
    int32_t getMeterMode() const { return state_.meterMode; }
    // For a host that reads no levels, such as a render to a file; init turns the meters on.
    void setMetersOff(bool off) { state_.metersOff = off; }

    void getChannelLevels(int32_t channel, float* left, float* right) const;
    void getMainLevels(float* left, float* right) const;
    // counts[c] for each channel, counts[16] the voices in use.
    void getVoiceCounts(int32_t counts[NUM_CHANNELS + 1]) const;
    void getPrograms(int32_t programs[NUM_CHANNELS]) const;
    static int32_t getInstanceSize() { return int32_t(sizeof(Synth)); }
    int32_t getFrameLength(int32_t) const { return rateConstants.frameLength; }
    // Samples of the current frame not yet handed out; 0 at a frame boundary.
    int32_t getFrameRemaining() const { return state_.frameRemaining; }

    // The host's hooks, which init keeps. channelTap sees a channel's summed voices before its
    // strip; levelTap sees what the meters measure: each sounding channel's strip output and,
    // as MASTER_TAP, the frame's output. Either may be null.
    void setTaps(ChannelTap channelTap, ChannelTap levelTap, void* context)
    {
        channelTap_ = channelTap;
        levelTap_ = levelTap;
        tapContext_ = context;
    }
    // Threads that share each frame's voices and strips, or null for none. The samples are
    // the same with any number; a host with taps renders on one thread.
    void setWorkers(FrameWorkers* workers) { workers_ = workers; }
    FrameWorkers* workers() const { return workers_; }
    // Frames that left as silence because their output was not finite, since construction.
    uint64_t nonFiniteFrames() const { return nonFiniteFrames_; }

private:
    friend struct SynthProbe;

    void computeFrame();
    // One voice's control step: its parameters from the previous frame's sources, then a tick.
    void stepVoice(int voice);
    // The frame, with the voices and the strips shared among the workers.
    void computeFrameShared();
    // The frame's control work after the voices' steps, and the buses cleared.
    void beginMix(int count);
    ChannelBuses busesOf(float* buffer)
    {
        return ChannelBuses{buffer, state_.mixMain, state_.mixReverb, state_.mixDelay, state_.auxBusA, state_.auxBusB};
    }
    // The master chain on a shared frame's set of buses.
    void runSharedMaster(int set, int count);
    void copyOut(const SynthState::OutputPiece& piece) const;
    // Strip c's parameters from its last voice; after checkChannelRate, which makes every
    // strip set afresh once the rate has changed.
    void updateChannel(int c);
    void checkChannelRate();
    // The channels that own voices, each through its strip.
    void renderChannels(int count);
    // One channel's voices and strip on the calling thread, in the frame's order.
    void renderChannel(int channel, float* buffer, int count);
    static void shareFrame(void* synth, int index);
    // Thread t's voices stepped and rendered; its strips up to the sends.
    void runVoiceShare(int thread, int count);
    void runStripShare(int thread, int count);
    void runStripApart(int channel, int count);
    void runMasterChain(int count);
    // The patch of the channel's program, or null when the map has none for it.
    const uint8_t* patchOf(int channel) const;
    ModSources voiceSources(int voice, int channel) const;
    void updateVoiceParams(int voice);

    void handleMessage(const MidiMessage& message);
    void noteOff(int channel, uint8_t note);
    void noteOn(int channel, uint8_t note, uint8_t velocity);
    void controlChange(int channel, uint8_t number, uint8_t value);
    void programChange(int channel, uint8_t program);

    SynthState state_;
    ChannelTap channelTap_ = nullptr;
    ChannelTap levelTap_ = nullptr;
    void* tapContext_ = nullptr;
    FrameWorkers* workers_ = nullptr;
    uint64_t nonFiniteFrames_ = 0;
};

}  // namespace tallisk
