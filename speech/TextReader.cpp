// The speech reader: tokens, row lengths, marks and the transitions between rows.
#include "speech/TextReader.h"

#include <algorithm>
#include <cmath>

#include "speech/PhonemeTables.h"
#include "speech/SpeechShared.h"
#include "dsp/DspMath.h"

namespace tallisk {

namespace {

constexpr char EMPTY_TEXT[] = "";

constexpr int32_t MAX_RANK_GAP = 8;  // a larger jump in rank skips the transition
// Keeps rows * 64 frames per step far inside int32 however many digits a text holds.
constexpr int32_t MAX_LENGTH_MULTIPLIER = 1000000;

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Digits (if any) and then the terminating zero: nothing is left to read.
bool atTextEnd(const char* p)
{
    while (isDigit(static_cast<unsigned char>(*p)))
        ++p;
    return *p == 0;
}

// Length of `name` when the text at `p` starts with it, letter case aside; 0 otherwise.
int32_t matchName(const char* name, const char* p)
{
    int32_t i = 0;
    for (; i < PHONEME_NAME_LENGTH && name[i] != 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == 0 || (c | 0x20) != (static_cast<unsigned char>(name[i]) | 0x20))
            return 0;
    }
    return i;
}

} // namespace

void TextReader::init()
{
    frameDivider = 3;
    textStart = cursor = texts[0] != nullptr ? texts[0] : EMPTY_TEXT;
}

void TextReader::setTexts(const char* const* newTexts)
{
    for (int i = 0; i < SPEECH_TEXT_COUNT; ++i)
        texts[i] = newTexts[i];
    // No fallback to the empty text here: a null first text halts the reader.
    textStart = cursor = texts[0];
}

void TextReader::selectText(int32_t index)
{
    // The step counters stay: the new text starts when the current row has run out.
    textStart = cursor = texts[index] != nullptr ? texts[index] : EMPTY_TEXT;
}

void TextReader::restartRows()
{
    prevRow = curRow = PAUSE_ROW;
    subIndex = PHONEME_ENTRY_ROWS;
}

bool TextReader::tick(RowBlend& blend)
{
    if (waitNoteOff != 0 || waitNoteOn != 0 || cursor == nullptr)
        return false;
    // Controller 4 value 63 leaves a divider of 0, which has no weight; it steps as 1.
    const int32_t divider = frameDivider > 0 ? frameDivider : 1;
    if (stepCounter <= 0) {
        stepCounter = divider;
        if (stepsLeft > 0)
            --stepsLeft;
        else if (!nextRow(divider))
            return false;
    }

    --stepCounter;
    const int32_t k = stepsLeft * divider + stepCounter;
    const float x = float(k) * invRowFrames;
    const float rankPrev = speechShared.phonemeFrames[prevRow][COLUMN_RANK];
    const float rankCur = speechShared.phonemeFrames[curRow][COLUMN_RANK];
    blend.t = x == 0.0f ? 0.0f : power(x, rankPrev / rankCur);
    const float gap = rankCur - rankPrev;
    blend.row = curRow;
    blend.from = gap > MAX_RANK_GAP || gap < -MAX_RANK_GAP ? curRow : prevRow;
    return true;
}

bool TextReader::nextRow(int32_t divider)
{
    ++subIndex;
    if (subIndex >= PHONEME_ENTRY_ROWS || PHONEME_NAMES[entry].rows[subIndex] < 0)
        if (!readToken())
            return false;

    prevRow = curRow;
    curRow = PHONEME_NAMES[entry].rows[subIndex];
    const float length = float(lengthMultiplier) * speechShared.phonemeFrames[curRow][COLUMN_DUR];
    int32_t steps = int32_t(std::lrint(length));
    if (steps == 0)
        steps = 1;
    invRowFrames = 1.0f / float(steps * divider);
    stepsLeft = steps - 1;
    return true;
}

bool TextReader::readToken()
{
    const char c = *cursor;
    if (c == '!' || c == '_') {
        (c == '!' ? waitNoteOn : waitNoteOff) = 1;
        ++cursor;
        stepsLeft = 0;
        stepCounter = 0;
        return false;
    }
    // Trailing digits end the text too, so the reader never steps over the zero.
    if (atTextEnd(cursor))
        jumpBack();
    else
        readPhoneme();
    return true;
}

void TextReader::jumpBack()
{
    cursor = textStart;
    lengthMultiplier = 1;
    stepCounter = 1;  // one frame, not a step: this row is frameDivider - 1 frames shorter
    entry = PAUSE_ENTRY;
    subIndex = 0;
    // A mark at the start stays unread until the pause row has played.
    const char c = *cursor;
    if (c == '!' || c == '_' || atTextEnd(cursor))
        return;
    readPhoneme();
}

void TextReader::readPhoneme()
{
    int32_t value = 0;
    for (; isDigit(static_cast<unsigned char>(*cursor)); ++cursor)
        value = std::min(value * 10 + (*cursor - '0'), MAX_LENGTH_MULTIPLIER);
    lengthMultiplier = value > 0 ? value : 1;

    entry = PAUSE_ENTRY;
    int32_t length = 1;
    for (int32_t e = 0; e < PAUSE_ENTRY; ++e) {
        const int32_t n = matchName(PHONEME_NAMES[e].name, cursor);
        if (n > 0) {
            entry = e;
            length = n;
            break;
        }
    }
    cursor += length;
    subIndex = 0;
}

std::vector<int32_t> lettersReadAsPauses(const char* text)
{
    std::vector<int32_t> letters;
    for (const char* p = text; *p != 0;) {
        if (*p == '!' || *p == '_') {
            ++p;
            continue;
        }
        while (isDigit(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == 0)
            break;
        int32_t length = 0;
        for (int32_t e = 0; e < PAUSE_ENTRY && length == 0; ++e)
            length = matchName(PHONEME_NAMES[e].name, p);
        if (length == 0) {
            const unsigned char c = static_cast<unsigned char>(*p) | 0x20;
            if (c >= 'a' && c <= 'z')
                letters.push_back(int32_t(p - text));
            length = 1;
        }
        p += length;
    }
    return letters;
}

}  // namespace tallisk
