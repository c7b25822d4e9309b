// The reverb drops its tail after a block in which a product underflowed, as x86 raises the
// flag: tiny after rounding with an unbounded exponent, and inexact. Natively the processor
// decides; in the WebAssembly build, which keeps no flags, the reverb's own check does. Both
// builds run this program (the WebAssembly one under Node.js) and must agree with the table.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "dsp/RateConstants.h"
#include "synth/effects/Reverb.h"

using namespace tallisk;

int main()
{
    struct Case {
        const char* name;
        uint32_t busBits;   // one bus sample of the block
        uint32_t gainBits;  // the input gain it is scaled by
        bool dropsTail;
    };
    const Case cases[] = {
        {"just above the smallest normal, halved: subnormal and inexact", 0x00800001u, 0x3F000000u, true},
        {"the smallest normal, halved: an exact subnormal", 0x00800000u, 0x3F000000u, false},
        {"tiny before rounding only: rounds up to the smallest normal", 0x00800001u, 0x3F7FFFFEu, false},
        {"tiny after rounding, and inexact", 0x00800000u, 0x3F7FFFFFu, true},
        {"zero", 0x00000000u, 0x3F000000u, false},
    };
    constexpr int FRAME = 128;
    setSampleRate(44100);
    int failures = 0;
    for (const Case& c : cases) {
        auto reverb = std::make_unique<Reverb>();
        reverb->init();
        const float settings[REVERB_PARAM_COUNT] = {127, 64, 8, 64};
        reverb->setParams(settings);
        // A tail to drop: a few frames of a loud, uneven bus.
        float bus[FRAME], out[2 * FRAME] = {};
        uint32_t noise = 1;
        for (int k = 0; k < 40; ++k) {
            for (float& x : bus) {
                noise = noise * 1664525u + 1013904223u;
                x = float(int32_t(noise)) * 0x1p-31f;
            }
            reverb->process(bus, out, FRAME);
        }
        for (float& x : bus)
            x = 0.0f;
        bus[5] = std::bit_cast<float>(c.busBits);
        reverb->inputGain = std::bit_cast<float>(c.gainBits);
        reverb->process(bus, out, FRAME);
        bool silent = true;
        for (float s : reverb->combState)
            silent = silent && s == 0.0f;
        if (silent != c.dropsTail) {
            std::printf("FAILED: %s: the tail %s\n", c.name, silent ? "was dropped" : "stayed");
            ++failures;
        }
    }
    std::printf("%d passed, %d failed\n", int(sizeof cases / sizeof cases[0]) - failures, failures);
    return failures == 0 ? 0 : 1;
}
