// The live synthesizer: MIDI from an input thread, rendered period by period on the device's
// thread, with banks handed over between control frames and what was heard kept for a take.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "live/LiveBank.h"
#include "live/SpscQueue.h"
#include "synth/Synth.h"

namespace tallisk {

// A channel message: at its arrival (in the session's clock, nanoseconds of the monotonic clock
// unless another is set) on the way in, at the output frame from which it is heard on the way out.
struct LiveMidi {
    int64_t time = 0;
    uint8_t bytes[3] = {};
    uint8_t size = 0;
};

constexpr uint32_t LIVE_QUEUE_LENGTH = 4096;

// What dates messages and periods: `now(context)` in ticks of `ticksPerSecond`.
struct LiveClock {
    int64_t (*now)(void* context);
    void* context;
    int64_t ticksPerSecond;
};

// What the status line shows; written by the device's thread after each period.
struct LiveStatus {
    int32_t notes = 0;   // keys held down
    int32_t voices = 0;  // voices in use, releasing ones included
    float left = 0.0f, right = 0.0f;  // master peak levels
    uint64_t frames = 0;  // rendered since the start
};

class LiveSession {
public:
    explicit LiveSession(std::shared_ptr<const LiveBank> bank, uint32_t sampleRate = DEFAULT_SAMPLE_RATE);
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;
    ~LiveSession();

    // MIDI thread. Channel messages only; false when it is not one or the queue is full.
    bool pushMidi(const uint8_t* message, size_t size, int64_t arrival);

    // Device thread: the period of `frames` that ends at `now`. Every message that arrived
    // during the period before is placed at its frame one period later, so that every one
    // comes exactly one period late; older ones go to the period's first frame.
    void render(float* out, uint32_t frames, int64_t now);
    // The device's callback: render at the clock's now.
    static void renderPeriod(void* session, float* out, uint32_t frames);
    // Another clock for the messages and the periods, such as a sound server's frame counter
    // that both the MIDI input and the device follow; `clock` must outlive the session. Set
    // while no message waits: the ones that do are taken by the old clock's measure.
    void useClock(const LiveClock* clock) { clock_.store(clock, std::memory_order_release); }

    // Control thread. The bank goes to the synthesizer at its next control-frame boundary;
    // one offered before the last was taken replaces it.
    void offerBank(std::shared_ptr<const LiveBank> bank);
    // Frees the banks the device's thread has let go of.
    void collectBanks();
    // Whether the newest bank offered is the one playing.
    bool bankTaken() const;
    // Messages as the synthesizer heard them, oldest first; only while recording is on.
    bool popHeard(LiveMidi& message) { return heard_.pop(message); }
    void setRecording(bool on) { recording_.store(on); }
    LiveStatus status() const;
    // Messages lost because a queue was full.
    uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    int32_t frameLength() const { return synth_->getFrameLength(0); }

    static int64_t monotonicNs();

private:
    void renderAt(float* out, uint32_t frames, int64_t now, int64_t ticksPerSecond);
    void renderTo(float* out, uint32_t& position, uint32_t target);
    void takePendingBank();
    bool bankWaiting() const;
    void publishStatus();
    void countKeys(const LiveMidi& m);

    std::unique_ptr<Synth> synth_;
    uint32_t sampleRate_;
    std::atomic<const LiveClock*> clock_;
    uint64_t framesDone_ = 0;
    SpscQueue<LiveMidi, LIVE_QUEUE_LENGTH> input_;
    SpscQueue<LiveMidi, LIVE_QUEUE_LENGTH> heard_;
    std::atomic<bool> recording_{false};
    std::atomic<uint32_t> dropped_{0};

    // The handover: the control thread owns every bank (in `owned_`); the device's thread
    // only swaps raw pointers, and gives the old one back through `retired_`.
    const LiveBank* playing_ = nullptr;  // device thread
    std::atomic<const LiveBank*> pending_{nullptr};
    std::atomic<const LiveBank*> retired_{nullptr};
    std::atomic<const LiveBank*> current_{nullptr};  // the one playing, for bankTaken
    const LiveBank* newest_ = nullptr;               // control thread
    std::vector<std::shared_ptr<const LiveBank>> owned_;

    uint8_t keysDown_[NUM_CHANNELS][128] = {};  // device thread
    int32_t keysHeld_ = 0;
    std::atomic<int32_t> statusNotes_{0}, statusVoices_{0};
    std::atomic<float> statusLeft_{0.0f}, statusRight_{0.0f};
    std::atomic<uint64_t> statusFrames_{0};
};

}  // namespace tallisk
