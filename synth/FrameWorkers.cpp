// The workers' hand-over: a generation counter announces a job, a pending count reports
// its end. Each side spins before it sleeps, and wakes the other only if it sleeps.
#include "synth/FrameWorkers.h"

#include <cfenv>

FrameWorkers::FrameWorkers(int threads)
    : count_(threads < 1 ? 1 : threads > MAX_THREADS ? MAX_THREADS : threads),
      lanes_(new VoiceLanes[size_t(count_)]),
      threads_(new std::thread[size_t(count_)])
{
    for (int i = 1; i < count_; ++i)
        threads_[i] = std::thread([this, i] { work(i); });
}

FrameWorkers::~FrameWorkers()
{
    stopping_ = true;
    generation_.add(1);
    for (int i = 1; i < count_; ++i)
        threads_[i].join();
}

void FrameWorkers::run(Job job, void* context)
{
    if (count_ == 1) {
        job(context, 0);
        return;
    }
    job_ = job;
    context_ = context;
    pending_.value.store(uint32_t(count_ - 1), std::memory_order_relaxed);
    generation_.add(1);
    job(context, 0);
    pending_.await([](uint32_t left) { return left == 0; });
}

void FrameWorkers::work(int index)
{
    // The synthesizer's arithmetic assumes the default environment: round to nearest,
    // no flush to zero, every exception masked.
    std::fesetenv(FE_DFL_ENV);
    uint32_t seen = 0;
    for (;;) {
        seen = generation_.await([seen](uint32_t now) { return now != seen; });
        if (stopping_)
            return;
        job_(context_, index);
        pending_.add(uint32_t(-1));
    }
}
