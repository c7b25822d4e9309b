// One sounding note: three oscillators, two filters in one of three routings, distortion,
// a DC blocker, and envelope 1's amplitude panned into the channel's stereo buffer.
#pragma once

#include <cstdint>

#include "dsp/DcBlocker.h"
#include "dsp/Distortion.h"
#include "dsp/Filter.h"
#include "synth/voice/Envelope.h"
#include "synth/voice/Lfo.h"
#include "synth/voice/Oscillator.h"

constexpr int32_t ROUTING_SINGLE = 0;
constexpr int32_t ROUTING_SERIAL = 1;  // every value other than 0 and 2
constexpr int32_t ROUTING_PARALLEL = 2;

// Where each block starts among the voice's 59 parameters.
constexpr int VOICE_PANNING = 0;
constexpr int VOICE_TRANSPOSE = 1;
constexpr int VOICE_OSCILLATORS = 2;  // three blocks of OSCILLATOR_PARAM_COUNT
constexpr int VOICE_FILTERS = 20;     // two blocks of FILTER_PARAM_COUNT
constexpr int VOICE_ROUTING = 26;
constexpr int VOICE_BALANCE = 27;
constexpr int VOICE_DISTORTION = 28;
constexpr int VOICE_ENVELOPES = 32;   // two blocks of ENVELOPE_PARAM_COUNT
constexpr int VOICE_LFOS = 44;        // two blocks of LFO_PARAM_COUNT
constexpr int VOICE_KEY_SYNC = 58;
constexpr int VOICE_PARAM_COUNT = 59;  // all of them: patch bytes 0..58, held per voice

// The weights of the parallel routing's two filter outputs; for one voice or one per lane.
template <class T>
struct FilterBalance {
    T filter1Gain, filter2Gain;
    LANE_FIELDS(filter1Gain, filter2Gain)

    DSP_INLINE T mix(T s1, T s2) const { return s1 * filter1Gain + s2 * filter2Gain; }
};

// Envelope 1's amplitude ramped across the frame and panned, for one voice (T = float) or
// one per lane (T = VecF). Even a silent voice adds the bias, so that the strip's states
// never go denormal.
template <class T>
struct OutputRamp {
    T amplitude, step, panLeft, panRight;
    LANE_FIELDS(amplitude, step, panLeft, panRight)

    DSP_INLINE void apply(T y, T& left, T& right)
    {
        const T s = y * amplitude;
        amplitude += step;
        left = s * panLeft + DENORMAL_BIAS;
        right = s * panRight + DENORMAL_BIAS;
    }
};

// The shared buffers a voice renders with, one frame long.
struct VoiceBuffers {
    float* work1;           // mono scratch
    float* work2;           // mono scratch
    float* channelBuffer;   // interleaved stereo, added into
    const float* auxBusA;   // interleaved stereo, read by the aux oscillator modes
    const float* auxBusB;
};

// The filter a routing runs at a stage (0 or 1), and whether it writes work2 instead of
// work1 in place; filter -1: none.
struct FilterStage {
    int filter;
    bool toWork2;
};
FilterStage filterStage(int32_t routing, int stage);

// The voice's chain in its order, for one voice (Voice::render) and for the lanes: the path
// gives each stage.
template <class Path>
DSP_INLINE void runVoiceChain(Path& path)
{
    path.oscillators();  // into work1, cleared first
    path.filters(0);
    path.filters(1);
    path.parallelMix();  // in the parallel routing
    path.distortion();
    path.output();  // the DC blocker, then the amplitude and the pan
}

class alignas(64) Voice {
public:
    // Units to their starting state; note, velocity, gate, amplitude and envelope levels stay.
    void init();
    // The 59 working parameters of this frame. A unit whose block (and for an oscillator,
    // note) is bit for bit the one it was last set from is left alone: setting it again
    // would write the same fields.
    void setParams(const float* params);
    void noteOn(int32_t note, int32_t velocity);
    void noteOff() { gate = 0; }
    // One control frame of envelopes, LFOs and the amplitude ramp.
    void tick();
    // One frame, added into buffers.channelBuffer.
    void render(int count, const VoiceBuffers& buffers);

    int32_t note = 0;
    float velocity = 0;
    int32_t gate = 0;
    OutputRamp<float> ramp{};  // amplitude, its step across the frame, the pan gains
    float transpose = 0;
    int32_t filterRouting = 0;
    FilterBalance<float> balance{};
    int32_t keySync = 0;
    Oscillator oscillators[OSCILLATOR_COUNT];
    Filter filters[2];
    Envelope envelopes[2];
    Lfo lfos[2];
    Distortion distortion;
    DcBlocker dcBlocker;

private:
    // The parameters the units were last set from, and the rate constants they were set
    // with; nothing is taken as set while appliedValid is false.
    float applied[VOICE_PARAM_COUNT] = {};
    bool appliedValid = false;
    float appliedRateScale = 0;
    float appliedPitchScale = 0;
};
