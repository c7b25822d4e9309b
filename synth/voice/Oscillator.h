// One of the voice's three oscillators: anti-aliased triangle-saw and pulse, sine, coloured
// noise, FM from the work buffer and the two aux-bus inputs, added, multiplied or replacing.
#pragma once

#include <bit>
#include <cstdint>

#include "dsp/DspMath.h"

constexpr int32_t OSC_OFF = 0;
constexpr int32_t OSC_TRISAW = 1;
constexpr int32_t OSC_PULSE = 2;
constexpr int32_t OSC_SINE = 3;
constexpr int32_t OSC_NOISE = 4;
constexpr int32_t OSC_FM = 5;
constexpr int32_t OSC_AUX_A = 6;
constexpr int32_t OSC_AUX_B = 7;

constexpr int OSCILLATOR_COUNT = 3;        // per voice
constexpr int OSCILLATOR_PARAM_COUNT = 6;  // mode, ring modulation, transpose, detune, color, gain

// Noise start values of oscillators 1, 2 and 3.
constexpr uint32_t OSC_SEEDS[OSCILLATOR_COUNT] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

// 0.6: level of an aux-bus input, for the sum of its left and right.
inline const float AUX_INPUT_GAIN = std::bit_cast<float>(0x3F19999Au);

class Oscillator {
public:
    // Phase and noise filter to zero, noise seed to OSC_SEEDS[index]; index 0..2.
    void init(int index);
    // Key sync: restart the cycle; the noise state stays.
    void resetPhase();
    // block: mode, ring modulation, transpose, detune, color, gain, each 0..128. Write
    // `note` first: this ends with updateStep. Signal state stays.
    void setParams(const float* block);
    // Pitch-dependent fields from `note` and `pitchOffset`; after a new `note` at note-on.
    // noiseFrequency only in the noise mode: no other mode reads it.
    void updateStep();
    // One frame into the voice work buffer. auxBusA and auxBusB are interleaved stereo of at
    // least count frames; they are read only by the aux modes and may be null otherwise.
    void render(float* buffer, int count, const float* auxBusA, const float* auxBusB);

    int32_t mode = 0;     // mode AND 7 selects the waveform
    int32_t ringMod = 0;  // bit 0: multiply the buffer
    uint32_t phase = 0;   // one cycle per 2^32
    uint32_t phaseStep = 0;
    uint32_t colorThreshold = 0;  // triangle peak, end of the pulse's high part
    float noiseFrequency = 0;
    float noiseDamping = 0;
    uint32_t noiseSeed = 0;
    float gain = 0;
    float noiseLow = 0;
    float noiseBand = 0;
    float note = 0;         // voice note plus voice transpose, semitones; written by the voice
    float pitchOffset = 0;  // oscillator transpose plus detune, semitones
    // updateStep's last exponentials, keyed on their arguments.
    Memo<expRange10> noiseBandMemo;
    Memo<pow2> pitchMemo;
};
