// The formant speech synthesizer of the speech channel: a text reader that walks phonetic texts
// in fixed steps, and a resonator network that shapes the channel's voices into those sounds.
#pragma once

#include <cstdint>

#include "speech/PhonemeTables.h"

constexpr int SPEECH_TEXT_COUNT = 64;
constexpr int SPEECH_SELECTABLE_TEXTS = 63;  // controller 4 values 0..62 select, the rest divide
constexpr int SPEECH_RESONATORS = 7;
constexpr int RESONATOR_COEFFICIENTS = 3;    // A, B, C
constexpr int SPEECH_PARAM_COUNT = SPEECH_RESONATORS * RESONATOR_COEFFICIENTS + 4;

// Offsets in a synthesis parameter set after the seven resonator triples.
constexpr int PARAM_GAIN_AV = 21;  // voicing, on the channel signal
constexpr int PARAM_GAIN_AH = 22;  // aspiration, on the first noise value
constexpr int PARAM_GAIN_AF = 23;  // frication, on the second noise value
constexpr int PARAM_GAIN_AB = 24;  // bypass
static_assert(PARAM_GAIN_AB == SPEECH_PARAM_COUNT - 1);

constexpr int SPEECH_CONTROLLER_TEXT = 4;
constexpr int SPEECH_CONTROLLER_FORMANT = 5;

// Two-pole resonator state; its coefficients are read where they are ramped.
struct ResonatorState {
    const float* coefficients;  // A, B, C
    float y1;
    float y2;
};

// What the one synthesizer shares beyond its record.
struct SpeechShared {
    float outputResonator[RESONATOR_COEFFICIENTS];
    float twoPiOverRate;
    float negPiOverRate;
    float phonemeFrames[PHONEME_ROWS][PHONEME_COLUMNS];
    float increments[SPEECH_PARAM_COUNT];
};

extern SpeechShared speechShared;

// The record starts cleared by its owner; init is then called once.
class SpeechSynth {
public:
    SpeechSynth() = default;
    // The resonator states point into the record itself.
    SpeechSynth(const SpeechSynth&) = delete;
    SpeechSynth& operator=(const SpeechSynth&) = delete;

    static void setSampleRate(uint32_t rate);
    void init();
    // 64 zero-terminated texts, read in place; a null first text halts the reader.
    void setTexts(const char* const* newTexts);
    void noteOn() { waitNoteOn = 0; }
    void noteOff() { waitNoteOff = 0; }
    // Controllers 1 to 7 of the speech channel, value 0..127.
    void controller(int32_t number, int32_t value);
    void resetVoice();
    // Once per frame, whether or not the speech channel sounds.
    void tick();
    // Interleaved stereo, count samples; both sides become the speech output of the left side.
    void render(float* buffer, int32_t count);
    // Parameters for row `cur`, moved toward row `from` by t (0 gives `cur` exactly).
    void setTarget(int32_t cur, int32_t from, float t);

    float current[SPEECH_PARAM_COUNT] = {};
    float target[SPEECH_PARAM_COUNT] = {};
    ResonatorState resonators[SPEECH_RESONATORS] = {};
    float srcPrev = 0;
    const char* texts[SPEECH_TEXT_COUNT] = {};
    float formantScale = 0;
    int32_t frameDivider = 0;
    uint32_t noiseSeed = 0;
    float noiseLowpass = 0;
    int32_t stepCounter = 0;
    int32_t subIndex = 0;
    int32_t stepsLeft = 0;
    int32_t entry = 0;
    int32_t lengthMultiplier = 0;
    float invRowFrames = 0;
    const char* textStart = nullptr;
    const char* cursor = nullptr;
    int32_t prevRow = 0;
    int32_t curRow = 0;
    int32_t waitNoteOn = 0;
    int32_t waitNoteOff = 0;
    float highPass1 = 0;
    float highPass2 = 0;
    ResonatorState outputResonator = {};

private:
    // Steps 5 and 6 of a tick: false when the reader has just halted at a mark.
    bool nextRow(int32_t divider);
    bool readToken();
    void jumpBack();
    void readPhoneme();
};
