// Threads that share the work of each control frame. They start with the record and stop
// with it; between frames they spin for a while and only then sleep, so that a busy render
// hands over its frames without a system call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "synth/VoiceAllocator.h"
#include "synth/voice/VoiceLanes.h"

// A short pause inside a spin loop.
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A counter on its own cache line that threads wait on: they poll it for a while, about
// 50 microseconds on current processors, longer than the serial part of a frame, and only
// then sleep. A change wakes sleepers, and makes a system call only when there are some.
struct alignas(64) SharedCounter {
    static constexpr int SPINS = 20000;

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
    // Returns once done(value) holds.
    template <class Done>
    uint32_t await(Done done)
    {
        uint32_t v = value.load(std::memory_order_acquire);
        for (int i = 0; i < SPINS && !done(v); ++i) {
            spinPause();
            v = value.load(std::memory_order_acquire);
        }
        if (done(v))
            return v;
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
    // job(context, i) for every i below count(), 0 on the calling thread, the others on the
    // workers; returns once every call has returned. Allocates nothing, locks nothing.
    void run(Job job, void* context);
    // Each thread's own lanes for its share of the frame's batches.
    VoiceLanes& lanes(int index) { return lanes_[index]; }

    // The job's own hand-over, stamped with the caller's count of runs, which is never reset.
    uint32_t frameStamp = 0;
    SharedCounter voicesDone;  // the shares of voices rendered
    SharedCounter planReady;   // the frame's stamp once the strips may begin
    SharedCounter channelDone[NUM_CHANNELS];
    // Each thread's shares, which the calling thread takes over from a worker that has not
    // begun: a worker the system has paused then holds up nothing.
    SharedCounter voiceShare[MAX_THREADS];
    SharedCounter stripShare[MAX_THREADS];
    SharedCounter masterShare;  // the previous frame's master chain, taken once

private:
    void work(int index);

    int count_;
    std::unique_ptr<VoiceLanes[]> lanes_;
    std::unique_ptr<std::thread[]> threads_;
    Job job_ = nullptr;
    void* context_ = nullptr;
    bool stopping_ = false;
    SharedCounter generation_;  // bumped once per run
    SharedCounter pending_;     // workers still inside this run's job
};

