// Envelope conversions and the per-frame state step. A state that hands over to another
// runs that state's step in the same frame, so a released key is heard at once.
#include "synth/voice/Envelope.h"

#include <bit>

#include "dsp/DspMath.h"

namespace tallisk {

namespace {

// Octaves of sustain drift per parameter step away from 64.
const float SUSTAIN_TIME_SCALE = std::bit_cast<float>(0x3AFDF3B6u);  // 0.0019375

// 1 - 2^(-11 v / 128): 0 for v = 0 (one-frame fall), towards 1 for long times.
float fallFactor(float v, Memo<expRange11>& memo) { return 1.0f - memo(1.0f - v / 128.0f); }

} // namespace

void Envelope::setParams(const float* block)
{
    attackStep = attackMemo(block[0] * -0.09375f + 7.0f);
    decayFactor = fallFactor(block[1], decayMemo);
    sustainLevel = block[2];
    sustainFactor = sustainMemo((block[3] - 64.0f) * SUSTAIN_TIME_SCALE);
    releaseFactor = fallFactor(block[4], releaseMemo);
    gain = block[5] / 128.0f;
}

void Envelope::noteOn(bool fromZero)
{
    state = ENV_ATTACK;
    if (fromZero)
        level = 0.0f;
}

void Envelope::tick(bool gate)
{
    int32_t s = state;
    float l = level;
    if (gate) {
        // A held gate revives a finished or releasing envelope into attack from its level.
        if (s == ENV_OFF || s == ENV_RELEASE)
            s = ENV_ATTACK;
        switch (s) {
        case ENV_ATTACK:
            l = l + attackStep;
            if (l >= ENV_FULL) {
                l = ENV_FULL;
                s = ENV_DECAY;
            }
            break;
        case ENV_DECAY:
            l = l * decayFactor;
            if (l <= sustainLevel) {
                l = sustainLevel;
                s = ENV_SUSTAIN;
            } else if (l <= ENV_FLOOR) {
                l = 0.0f;
                s = ENV_OFF;
            }
            break;
        default:  // ENV_SUSTAIN
            l = l * sustainFactor;
            if (l <= ENV_FLOOR) {
                l = 0.0f;
                s = ENV_OFF;
            } else if (l >= ENV_FULL) {
                l = ENV_FULL;
            }
            break;
        }
    } else if (s == ENV_OFF) {
        l = 0.0f;
    } else {
        s = ENV_RELEASE;
        l = l * releaseFactor;
        if (l <= ENV_FLOOR) {
            l = 0.0f;
            s = ENV_OFF;
        }
    }
    state = s;
    level = l;
    output = l * gain;
}

}  // namespace tallisk
