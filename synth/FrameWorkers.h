// Threads that share the work of each control frame. They start with the record and stop
// with it; between frames they spin briefly and then sleep, so that a busy render hands over
// its frames without a system call, and a worker that the system has paused holds up
// nothing: its share is taken over, and a run does not wait for a worker that has not begun.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "synth/VoiceAllocator.h"
#include "synth/voice/VoiceLanes.h"

namespace tallisk {

// A short pause inside a spin loop.
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Pauses a waiter spins through before it sleeps: about 30 microseconds, a little longer than
// the serial part of a frame. A pause lasts 5 to 150 cycles depending on the processor, so
// FrameWorkers measures it once.
inline std::atomic<int> spinRounds{2000};

// A counter on its own cache line that threads wait on: they poll it for spinRounds pauses
// and only then sleep. A change wakes sleepers, and makes a system call only when there are
// some.
struct alignas(64) SharedCounter {
    std::atomic<uint32_t> value{0};
    std::atomic<uint32_t> sleepers{0};

    void add(uint32_t k)
    {
        // Sequentially consistent with the sleepers' count: either a waiter sees the change
        // before it sleeps, or this thread sees it asleep.
        value.fetch_add(k);
        if (sleepers.load() != 0)
            value.notify_all();
    }
    void set(uint32_t v)
    {
        value.store(v);
        if (sleepers.load() != 0)
            value.notify_all();
    }
    // True for the first caller with this stamp: who takes a share of the work.
    bool claim(uint32_t stamp) { return value.exchange(stamp) != stamp; }
    // Returns once done(value) holds; `slept` tells whether it had to sleep.
    template <class Done>
    uint32_t await(Done done, bool* slept = nullptr)
    {
        uint32_t v = value.load(std::memory_order_acquire);
        const int rounds = spinRounds.load(std::memory_order_relaxed);
        for (int i = 0; i < rounds && !done(v); ++i) {
            spinPause();
            v = value.load(std::memory_order_acquire);
        }
        if (done(v))
            return v;
        if (slept != nullptr)
            *slept = true;
        sleepers.fetch_add(1);
        while (!done(v = value.load()))
            value.wait(v);
        sleepers.fetch_sub(1);
        return v;
    }
};

class FrameWorkers {
public:
    // A frame has at most eight lane batches to share out.
    static constexpr int MAX_THREADS = VoiceLanes::MAX_BATCHES;
    using Job = void (*)(void* context, int index);

    // `threads` counts the calling thread; clamped to 1..MAX_THREADS.
    explicit FrameWorkers(int threads);
    ~FrameWorkers();
    FrameWorkers(const FrameWorkers&) = delete;
    FrameWorkers& operator=(const FrameWorkers&) = delete;

    int count() const { return count_; }
    // job(context, i) on the calling thread with i = 0, and on each worker i that begins
    // before the calling thread's call has returned; returns once every call begun has
    // returned. So the job must leave nothing to a worker that the calling thread cannot take
    // over. Allocates nothing, locks nothing. Returns false when a worker did not begin in
    // time or the calling thread had to sleep: the workers are not keeping up.
    bool run(Job job, void* context);
    // Each thread's own lanes for its share of the frame's batches.
    VoiceLanes& lanes(int index) { return lanes_[index]; }

    // Whether the next frame is shared. When the workers fall behind often, as on a machine
    // whose cores are all busy, frames run on the calling thread alone for a rest that
    // doubles each time it happens again: a frame on one thread costs less than one that
    // waits for the scheduler, and spinning workers would only take cores from others.
    bool shareNext()
    {
        if (restLeft_ == 0 || everyFrame_)
            return true;
        // The workers slept through the rest: the first frame after it waits for them to wake.
        waking_ = --restLeft_ == 0;
        return false;
    }
    // How a shared frame went: whether every worker kept up.
    void report(bool keptUp);
    // Never rests: for tests of the shared frames, however busy the machine.
    void shareEveryFrame() { everyFrame_ = true; }

    // The job's own hand-over, stamped with the caller's count of runs, which is never reset.
    uint32_t frameStamp = 0;
    SharedCounter voicesDone;  // the shares of voices rendered
    SharedCounter channelDone[NUM_CHANNELS];
    // Each thread's shares, which the calling thread takes over from a worker that has not
    // begun: a worker the system has paused then holds up nothing.
    SharedCounter voiceShare[MAX_THREADS];
    SharedCounter stripShare[MAX_THREADS];
    SharedCounter masterShare;  // the previous frame's master chain, taken once

private:
    void work(int index);

    // Shared frames are judged in windows of WINDOW; LATE_LIMIT late frames in one start a
    // rest, a window with fewer makes the next rest the shortest again.
    static constexpr int WINDOW = 32, LATE_LIMIT = 4, FIRST_REST = 64, LONGEST_REST = 16384;
    int rest_ = FIRST_REST;
    int restLeft_ = 0;
    int windowFrames_ = 0;
    int lateFrames_ = 0;
    bool waking_ = false;
    bool everyFrame_ = false;

    int count_;
    std::unique_ptr<VoiceLanes[]> lanes_;
    std::unique_ptr<std::thread[]> threads_;
    Job job_ = nullptr;
    void* context_ = nullptr;
    std::atomic<bool> stopping_{false};  // read by workers that may not have begun the last run
    SharedCounter generation_;  // bumped once per run
    SharedCounter pending_;     // workers still inside this run's job
    // Worker i may begin run g while seat_[i] holds g; whoever takes the seat first, the
    // worker or the calling thread at the end of the run, clears it.
    SharedCounter seat_[MAX_THREADS];
};

}  // namespace tallisk
