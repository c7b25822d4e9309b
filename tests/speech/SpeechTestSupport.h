// A freshly initialised speech synthesizer at 44100 Hz, and the rows its reader walks through.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <ostream>
#include <vector>

#include "speech/SpeechSynth.h"

using namespace tallisk;

// One stretch of frames on the same row.
struct RowRun {
    int32_t row;
    int frames;
    bool operator==(const RowRun&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RowRun& r)
{
    return os << "row " << r.row << " for " << r.frames << " frames";
}

class SpeechTest : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    // A cleared record, initialised as the synthesizer does it.
    void restart()
    {
        speech = std::make_unique<SpeechSynth>();
        SpeechSynth::setSampleRate(44100);
        speech->init();
    }

    // Texts 0, 1, ... in order, the rest null.
    void useTexts(std::initializer_list<const char*> list)
    {
        const char* table[SPEECH_TEXT_COUNT] = {};
        int i = 0;
        for (const char* t : list)
            table[i++] = t;
        speech->setTexts(table);
    }

    // Ticks until `count` runs are complete (the next one has begun) and returns them; a run
    // ends where curRow changes, so equal neighbouring rows read as one.
    std::vector<RowRun> firstRuns(size_t count, int maxTicks = 100000)
    {
        std::vector<RowRun> runs;
        for (int i = 0; i < maxTicks && runs.size() <= count; ++i) {
            speech->tick();
            if (!runs.empty() && runs.back().row == speech->reader.curRow)
                ++runs.back().frames;
            else
                runs.push_back({speech->reader.curRow, 1});
        }
        if (runs.size() > count)
            runs.resize(count);
        return runs;
    }

    std::unique_ptr<SpeechSynth> speech;
};
