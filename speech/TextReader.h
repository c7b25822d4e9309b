// The speech reader: walks a phonetic text in steps of frames and tells, once per frame, which
// row of the phoneme frames the sound moves to, from which row, and how far it still has to go.
#pragma once

#include <cstdint>
#include <vector>

namespace tallisk {

constexpr int SPEECH_TEXT_COUNT = 64;
constexpr int SPEECH_SELECTABLE_TEXTS = 63;  // controller 4 values 0..62 select, the rest divide

// One frame's sound: row `row` moved toward row `from` by t (0 gives `row` exactly).
struct RowBlend {
    int32_t row;
    int32_t from;
    float t;
};

// The record starts cleared by its owner; the decoded phoneme frames must be in place.
class TextReader {
public:
    // Three frames per step, reading texts[0] or, when that is null, the empty text.
    void init();
    // 64 zero-terminated texts, read in place; a null first text halts the reader.
    void setTexts(const char* const* newTexts);
    // Text 0..62 (the empty text when null), from when the current row has run out.
    void selectText(int32_t index);
    void setFrameDivider(int32_t frames) { frameDivider = frames; }
    void noteOn() { waitNoteOn = 0; }
    void noteOff() { waitNoteOff = 0; }
    // Back on the pause row; the next row comes from the text.
    void restartRows();
    // One frame; false while the reader is halted, when the sound holds.
    bool tick(RowBlend& blend);

    const char* texts[SPEECH_TEXT_COUNT] = {};
    int32_t frameDivider = 0;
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

private:
    // False when the reader has just halted at a mark.
    bool nextRow(int32_t divider);
    bool readToken();
    void jumpBack();
    void readPhoneme();
};

// The offsets of the letters of `text` that are read as pauses, because no phoneme's name
// begins there (`x`, the `c` of `ck`): a writer who meant a sound hears silence. Blanks,
// punctuation and marks are pauses by intent and not listed.
std::vector<int32_t> lettersReadAsPauses(const char* text);

}  // namespace tallisk
