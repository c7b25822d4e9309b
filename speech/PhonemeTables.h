// The phoneme tables: the frame table in its compact form and the name table of the text format.
#pragma once

#include <cstdint>

namespace tallisk {

constexpr int PHONEME_ROWS = 69;
constexpr int PHONEME_COLUMNS = 19;
constexpr int PHONEME_ENTRIES = 52;
constexpr int PHONEME_NAME_LENGTH = 4;  // name bytes, zero-padded
constexpr int PHONEME_ENTRY_ROWS = 4;   // row places of one entry, -1 where empty
constexpr int PAUSE_ENTRY = 51;         // the end of a text and any character that begins no name
constexpr int PAUSE_ROW = 18;

// Columns of a phoneme frame row.
constexpr int COLUMN_F1 = 0;   // formant frequencies and bandwidths, Hz
constexpr int COLUMN_B1 = 1;
constexpr int COLUMN_F2 = 2;
constexpr int COLUMN_B2 = 3;
constexpr int COLUMN_F3 = 4;
constexpr int COLUMN_B3 = 5;
constexpr int COLUMN_FN = 6;   // nasal resonator frequency, Hz
constexpr int COLUMN_AV = 7;   // levels: 70 is unity gain, every 6 a factor of 2
constexpr int COLUMN_AH = 8;
constexpr int COLUMN_AF = 9;
constexpr int COLUMN_AB = 10;
constexpr int COLUMN_A1 = 11;
constexpr int COLUMN_A2 = 12;
constexpr int COLUMN_A3 = 13;
constexpr int COLUMN_A4 = 14;
constexpr int COLUMN_AN = 15;
constexpr int COLUMN_A56 = 16;
constexpr int COLUMN_DUR = 17;  // steps
constexpr int COLUMN_RANK = 18;

struct PhonemeName {
    char name[PHONEME_NAME_LENGTH];
    int8_t rows[PHONEME_ENTRY_ROWS];
};

// Entry value = running sum of the deltas (over the whole stream, column by column) times the
// column's scale.
extern const float PHONEME_FRAME_SCALES[PHONEME_COLUMNS];
extern const int8_t PHONEME_FRAME_DELTAS[PHONEME_ROWS * PHONEME_COLUMNS];

extern const PhonemeName PHONEME_NAMES[PHONEME_ENTRIES];

void decodePhonemeFrames(float frames[PHONEME_ROWS][PHONEME_COLUMNS]);

}  // namespace tallisk
