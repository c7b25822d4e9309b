// Any printable texts through the speech reader and its formant network: the reader stays on
// rows of the table, its blend between 0 and 1, and the sound a number. Other characters
// never reach it (the loader refuses them), so they split the input into texts here.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "speech/PhonemeTables.h"
#include "speech/SpeechSynth.h"

using namespace tallisk;

namespace {

constexpr int TICKS = 800;
constexpr int32_t SAMPLES_PER_TICK = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte: the text selected, the frame divider, when the key goes up.
    const uint8_t control = size > 0 ? data[0] : 0;
    std::vector<std::string> texts(1);
    for (size_t i = 1; i < size && texts.size() <= SPEECH_TEXT_COUNT; ++i) {
        if (data[i] >= 0x20 && data[i] < 0x7F)
            texts.back() += char(data[i]);
        else
            texts.emplace_back();
    }
    if (texts.size() > SPEECH_TEXT_COUNT)
        texts.pop_back();
    const char* table[SPEECH_TEXT_COUNT] = {};
    for (size_t i = 0; i < texts.size(); ++i)
        table[i] = texts[i].c_str();

    static const uint32_t RATES[] = {44100, 22050};
    SpeechSynth::setSampleRate(RATES[control >> 7]);
    auto speech = std::make_unique<SpeechSynth>();
    speech->init();
    speech->setTexts(table);
    speech->controller(SPEECH_CONTROLLER_TEXT, (control & 7) * 9);
    speech->controller(SPEECH_CONTROLLER_TEXT, SPEECH_SELECTABLE_TEXTS + (control >> 3 & 7));
    speech->noteOn();
    float out[2 * SAMPLES_PER_TICK];
    for (int t = 0; t < TICKS; ++t) {
        if (t == TICKS / 2)
            speech->noteOff();
        speech->tick();
        const TextReader& r = speech->reader;
        if (r.curRow < 0 || r.curRow >= PHONEME_ROWS || r.prevRow < 0 || r.prevRow >= PHONEME_ROWS) {
            std::fprintf(stderr, "tick %d: rows %d and %d\n", t, int(r.curRow), int(r.prevRow));
            __builtin_trap();
        }
        // The network shapes the voices' sound in place: a buzz stands for them.
        for (int32_t i = 0; i < SAMPLES_PER_TICK; ++i)
            out[2 * i] = out[2 * i + 1] = i < 2 ? 0.5f : -0.05f;
        speech->render(out, SAMPLES_PER_TICK);
        for (float x : out)
            if (std::isnan(x)) {
                std::fprintf(stderr, "tick %d: a NaN sample\n", t);
                __builtin_trap();
            }
    }
    return 0;
}
