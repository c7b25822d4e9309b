// The cores a render may use: the quota files' texts, and the affinity mask of the thread.
#include <gtest/gtest.h>

#include <algorithm>

#include "synth/CoreBudget.h"
#include "synth/FrameWorkers.h"
#include "tests/OneCore.h"

using namespace tallisk;

namespace {

TEST(CoreBudget, QuotasRoundUpToWholeCores)
{
    struct Case {
        const char* cpuMax;
        int cores;
    };
    const Case cases[] = {
        {"max 100000\n", 0},     {"150000 100000\n", 2}, {"100000 100000", 1}, {"50000 100000\n", 1},
        {"800000 100000\n", 8},  {"", 0},                {"max", 0},           {"12x 100000", 0},
        {"-1 100000", 0},        {"100000 0", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoreBudget::cpuMaxCores(c.cpuMax), c.cores) << '"' << c.cpuMax << '"';

    struct CfsCase {
        const char* quota;
        const char* period;
        int cores;
    };
    const CfsCase cfsCases[] = {
        {"-1\n", "100000\n", 0}, {"250000\n", "100000\n", 3}, {"100000", "100000", 1}, {"", "100000", 0},
    };
    for (const CfsCase& c : cfsCases)
        EXPECT_EQ(CoreBudget::cfsQuotaCores(c.quota, c.period), c.cores) << c.quota << '/' << c.period;
}

// The mask of the calling thread decides: pinned to one core, a render takes one thread.
TEST(CoreBudget, FollowsTheAffinityMask)
{
    EXPECT_GE(CoreBudget::usableCores(), 1);
    EXPECT_EQ(CoreBudget::renderThreads(), std::min(CoreBudget::usableCores(), FrameWorkers::MAX_THREADS));
    int pinnedCores = 0, pinnedThreads = 0, allowed = 0;
    {
        const OneCore pinned;
        allowed = pinned.coresBefore();
        pinnedCores = CoreBudget::usableCores();
        pinnedThreads = CoreBudget::renderThreads();
    }
    EXPECT_LE(CoreBudget::usableCores(), allowed);
    EXPECT_EQ(pinnedCores, 1);
    EXPECT_EQ(pinnedThreads, 1);
}

} // namespace
