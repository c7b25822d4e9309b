// The workers' hand-over: a generation counter announces a job, a seat per worker lets it
// in, a pending count reports the end of those let in. Each side spins before it sleeps,
// and wakes the other only if it sleeps.
#include "synth/FrameWorkers.h"

#include <cfenv>
#include <chrono>

namespace tallisk {

namespace {

// Pauses in 30 microseconds on this processor, measured once per process.
int measureSpinRounds()
{
    constexpr int SAMPLE = 4000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < SAMPLE; ++i)
        spinPause();
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const double rounds = micros > 0.0 ? 30.0 * SAMPLE / micros : 30000.0;
    return rounds < 200.0 ? 200 : rounds > 30000.0 ? 30000 : int(rounds);
}

} // namespace

FrameWorkers::FrameWorkers(int threads)
    : count_(threads < 1 ? 1 : threads > MAX_THREADS ? MAX_THREADS : threads),
      lanes_(new VoiceLanes[size_t(count_)]),
      threads_(new std::thread[size_t(count_)])
{
    static const int measured = measureSpinRounds();
    spinRounds.store(measured, std::memory_order_relaxed);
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

bool FrameWorkers::run(Job job, void* context)
{
    if (count_ == 1) {
        job(context, 0);
        return true;
    }
    job_ = job;
    context_ = context;
    const uint32_t generation = generation_.value.load(std::memory_order_relaxed) + 1;
    pending_.value.store(uint32_t(count_ - 1), std::memory_order_relaxed);
    for (int i = 1; i < count_; ++i)
        seat_[i].value.store(generation, std::memory_order_relaxed);
    generation_.add(1);
    job(context, 0);
    bool keptUp = true;
    for (int i = 1; i < count_; ++i) {
        uint32_t expected = generation;
        if (seat_[i].value.compare_exchange_strong(expected, 0)) {
            pending_.value.fetch_sub(1);
            keptUp = false;
        }
    }
    bool slept = false;
    pending_.await([](uint32_t left) { return left == 0; }, &slept);
    return keptUp && !slept;
}

void FrameWorkers::report(bool keptUp)
{
    if (waking_) {
        waking_ = false;
        return;
    }
    ++windowFrames_;
    lateFrames_ += keptUp ? 0 : 1;
    if (lateFrames_ >= LATE_LIMIT) {
        restLeft_ = rest_;
        rest_ = rest_ < LONGEST_REST ? 2 * rest_ : LONGEST_REST;
    } else if (windowFrames_ < WINDOW) {
        return;
    } else {
        rest_ = FIRST_REST;
    }
    windowFrames_ = 0;
    lateFrames_ = 0;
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
        // Too late for this run when the calling thread has closed the seat.
        uint32_t expected = seen;
        if (!seat_[index].value.compare_exchange_strong(expected, 0))
            continue;
        job_(context_, index);
        pending_.add(uint32_t(-1));
    }
}

}  // namespace tallisk
