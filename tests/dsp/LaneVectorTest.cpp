// The kernels on vector lanes against the same kernels on one float, at the inputs where a
// lane form could part from the scalar one: signed zeros, the range ends of the truncation
// and of the arctangent's branches, infinities, NaN and denormals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/DcBlocker.h"
#include "dsp/DspMath.h"
#include "dsp/Filter.h"
#include "dsp/LaneVector.h"

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

std::vector<float> edgeInputs()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f, -0.0f, 0x1p-149f, -0x1p-140f, 0.5f, -0.99999994f, 1.0f, -1.0f,
                            1.0000001f, 3.9f, -4.0f, 6.2831855f, -6.2831855f, 100.0f, 8388607.5f,
                            -8388608.0f, 8388609.0f, 4294967040.0f, 4294967296.0f, -4294967296.0f,
                            1e30f, -1e38f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
    while (v.size() % LANES != 0)
        v.push_back(0.25f * float(v.size()));
    return v;
}

// f on a float and on VecF: every lane must hold the float's bits.
template <class F>
void expectLanesMatch(const char* name, F f)
{
    const std::vector<float> inputs = edgeInputs();
    for (size_t i = 0; i < inputs.size(); i += LANES) {
        const VecF out = f(load(inputs.data() + i));
        for (int l = 0; l < LANES; ++l) {
            const float x = inputs[i + size_t(l)];
            EXPECT_EQ(bitsOf(out[l]), bitsOf(f(x))) << name << "(" << x << ") in lane " << l;
        }
    }
}

TEST(LaneVector, KernelsGiveEachLaneTheScalarBits)
{
    expectLanesMatch("truncate", [](auto x) [[gnu::always_inline]] { return truncate(x); });
    expectLanesMatch("absolute", [](auto x) [[gnu::always_inline]] { return absolute(x); });
    expectLanesMatch("sine", [](auto x) [[gnu::always_inline]] { return sine(x); });
    expectLanesMatch("arctan", [](auto x) [[gnu::always_inline]] { return arctan(x); });
    expectLanesMatch("sineSeries", [](auto x) [[gnu::always_inline]] { return sineSeries(x); });
}

// Each recurrence run for a while on every lane with that lane's own coefficients and input
// must leave the state and outputs one float run would.
TEST(LaneVector, RecurrencesKeepEachLaneToItsOwnFilter)
{
    constexpr int N = 300;
    float input[LANES][N];
    uint32_t seed = 7;
    for (auto& lane : input)
        for (float& x : lane) {
            seed = nextNoise(seed);
            x = float(int32_t(seed)) * 0x1p-31f;
        }
    const float r = 0.9971428513526917f;

    StateVariable::Coefs<float> svfC[LANES];
    Ladder::Coefs<float> ladderC[LANES];
    for (int l = 0; l < LANES; ++l) {
        svfC[l] = {0.02f + 0.1f * float(l), 1.0f - 0.12f * float(l)};
        ladderC[l] = {0.01f + 0.05f * float(l), 0.9f - 0.1f * float(l), 0.5f * float(l)};
    }
    const StateVariable::Coefs<VecF> svfV{gather<VecF>([&](int l) { return svfC[l].f; }),
                                          gather<VecF>([&](int l) { return svfC[l].q; })};
    const Ladder::Coefs<VecF> ladderV{gather<VecF>([&](int l) { return ladderC[l].p; }),
                                      gather<VecF>([&](int l) { return ladderC[l].kp; }),
                                      gather<VecF>([&](int l) { return ladderC[l].k; })};
    StateVariable::State<VecF> svfS{};
    Ladder::State<VecF> ladderS{};
    DcBlocker::State<VecF> dcS{};
    StateVariable::State<float> svf1[LANES] = {};
    Ladder::State<float> ladder1[LANES] = {};
    DcBlocker::State<float> dc1[LANES] = {};
    for (int j = 0; j < N; ++j) {
        const VecF x = gather<VecF>([&](int l) { return input[l][j]; });
        const StateVariable::Outputs<VecF> o = StateVariable::step(svfV, svfS, x);
        const VecF low = Ladder::step(ladderV, ladderS, x);
        const VecF dc = DcBlocker::step(x, dcS, r);
        for (int l = 0; l < LANES; ++l) {
            const StateVariable::Outputs<float> o1 = StateVariable::step(svfC[l], svf1[l], input[l][j]);
            ASSERT_EQ(bitsOf(o.high[l]), bitsOf(o1.high)) << "state-variable lane " << l << " at " << j;
            ASSERT_EQ(bitsOf(StateVariable::output<StateVariable::PEAK>(o)[l]), bitsOf(StateVariable::output<StateVariable::PEAK>(o1))) << l << " at " << j;
            ASSERT_EQ(bitsOf(low[l]), bitsOf(Ladder::step(ladderC[l], ladder1[l], input[l][j])))
                << "ladder lane " << l << " at " << j;
            ASSERT_EQ(bitsOf(dc[l]), bitsOf(DcBlocker::step(input[l][j], dc1[l], r))) << "DC lane " << l << " at " << j;
        }
    }
    for (int l = 0; l < LANES; ++l) {
        EXPECT_EQ(bitsOf(svfS.low[l]), bitsOf(svf1[l].low)) << l;
        EXPECT_EQ(bitsOf(svfS.band[l]), bitsOf(svf1[l].band)) << l;
        EXPECT_EQ(bitsOf(ladderS.x1[l]), bitsOf(ladder1[l].x1)) << l;
        EXPECT_EQ(bitsOf(ladderS.y4[l]), bitsOf(ladder1[l].y4)) << l;
        EXPECT_EQ(bitsOf(dcS.out[l]), bitsOf(dc1[l].out)) << l;
    }
}

} // namespace
