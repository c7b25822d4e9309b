// Placing live messages at their frames, the bank handover and the status of each period.
#include "live/LiveSession.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace tallisk {

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;

// The data bytes of a channel message by its status nibble, 0x80 to 0xE0.
int channelMessageSize(uint8_t status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    default:
        return 3;
    }
}

int64_t monotonicNow(void*) { return LiveSession::monotonicNs(); }

const LiveClock MONOTONIC_CLOCK{monotonicNow, nullptr, NS_PER_SECOND};

} // namespace

LiveSession::LiveSession(std::shared_ptr<const LiveBank> bank, uint32_t sampleRate)
    : synth_(std::make_unique<Synth>()), sampleRate_(sampleRate), clock_(&MONOTONIC_CLOCK)
{
    playing_ = bank.get();
    newest_ = playing_;
    current_.store(playing_);
    owned_.push_back(std::move(bank));
    synth_->init(playing_->song.patchMap, int32_t(sampleRate_));
    synth_->setGlobals(playing_->song.globals);
    synth_->setSpeechTexts(playing_->texts());
}

LiveSession::~LiveSession() = default;

int64_t LiveSession::monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

bool LiveSession::pushMidi(const uint8_t* message, size_t size, int64_t arrival)
{
    // System messages are kept out: a reset (0xFF) would clear the global settings.
    if (size == 0 || message[0] < 0x80 || message[0] >= 0xF0)
        return false;
    const int length = channelMessageSize(message[0]);
    if (size < size_t(length))
        return false;
    LiveMidi m;
    m.time = arrival;
    m.size = uint8_t(length);
    for (int i = 0; i < length; ++i)
        m.bytes[i] = uint8_t(message[i] & (i == 0 ? 0xFF : 0x7F));
    if (!input_.push(m)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool LiveSession::bankWaiting() const
{
    return pending_.load(std::memory_order_acquire) != nullptr && retired_.load(std::memory_order_acquire) == nullptr;
}

void LiveSession::takePendingBank()
{
    const LiveBank* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr)
        return;
    Synth& s = *synth_;
    s.setPatchMap(next->song.patchMap);
    if (std::memcmp(next->song.globals, playing_->song.globals, GLOBAL_PARAM_COUNT) != 0)
        s.setGlobals(next->song.globals);
    if (next->texts() != playing_->texts())
        s.setSpeechTexts(next->texts());
    retired_.store(playing_, std::memory_order_release);
    playing_ = next;
    current_.store(next, std::memory_order_release);
}

// Renders up to `target`, stopping at a control-frame boundary to take a waiting bank: the
// voices then go on from the same state with the new patches, so that nothing clicks.
void LiveSession::renderTo(float* out, uint32_t& position, uint32_t target)
{
    Synth& s = *synth_;
    while (position < target) {
        uint32_t k = target - position;
        if (bankWaiting()) {
            if (s.getFrameRemaining() == 0)
                takePendingBank();
            else
                k = std::min(k, uint32_t(s.getFrameRemaining()));
        }
        s.render(out + 2 * size_t(position), int32_t(k), nullptr, 0);
        position += k;
    }
    if (bankWaiting() && s.getFrameRemaining() == 0)
        takePendingBank();
}

void LiveSession::render(float* out, uint32_t frames, int64_t now)
{
    renderAt(out, frames, now, clock_.load(std::memory_order_acquire)->ticksPerSecond);
}

void LiveSession::renderAt(float* out, uint32_t frames, int64_t now, int64_t ticksPerSecond)
{
    if (frames == 0)
        return;
    Synth& s = *synth_;
    const int64_t periodStart = now - int64_t(frames) * ticksPerSecond / sampleRate_;
    const bool recording = recording_.load(std::memory_order_relaxed);
    uint32_t position = 0;
    while (const LiveMidi* m = input_.front()) {
        // The period's window ends where its clock was read: later ones are the next period's.
        if (m->time >= now)
            break;
        const int64_t late = m->time - periodStart;
        const int64_t at = late <= 0 ? 0 : std::min<int64_t>(late * sampleRate_ / ticksPerSecond, frames - 1);
        renderTo(out, position, std::max(position, uint32_t(at)));
        uint8_t buffer[4] = {m->bytes[0], m->bytes[1], m->bytes[2], MIDI_END_MARKER};
        buffer[m->size] = MIDI_END_MARKER;
        s.processMidi(buffer);
        countKeys(*m);
        if (recording) {
            LiveMidi heard = *m;
            // Heard from the next frame boundary, or from this frame if it starts here.
            heard.time = int64_t(framesDone_ + position + uint32_t(s.getFrameRemaining()));
            if (!heard_.push(heard))
                dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        input_.pop();
    }
    renderTo(out, position, frames);
    framesDone_ += frames;
    publishStatus();
}

void LiveSession::renderPeriod(void* session, float* out, uint32_t frames)
{
    auto* self = static_cast<LiveSession*>(session);
    const LiveClock* clock = self->clock_.load(std::memory_order_acquire);
    self->renderAt(out, frames, clock->now(clock->context), clock->ticksPerSecond);
}

void LiveSession::countKeys(const LiveMidi& m)
{
    uint8_t* keys = keysDown_[m.bytes[0] & 0x0F];
    const uint8_t key = m.bytes[1];
    switch (m.bytes[0] & 0xF0) {
    case 0x90:
        if (m.bytes[2] != 0) {
            if (keys[key] < 0xFF) {
                ++keys[key];
                ++keysHeld_;
            }
            break;
        }
        [[fallthrough]];
    case 0x80:
        if (keys[key] > 0) {
            --keys[key];
            --keysHeld_;
        }
        break;
    case 0xB0:
        // All sound off and all notes off let go of the channel's keys.
        if (key == 120 || key >= 123)
            for (int k = 0; k < 128; ++k) {
                keysHeld_ -= keys[k];
                keys[k] = 0;
            }
        break;
    default:
        break;
    }
}

void LiveSession::publishStatus()
{
    const Synth& s = *synth_;
    int32_t counts[NUM_CHANNELS + 1];
    s.getVoiceCounts(counts);
    float left = 0.0f, right = 0.0f;
    s.getMainLevels(&left, &right);
    statusNotes_.store(keysHeld_, std::memory_order_relaxed);
    statusVoices_.store(counts[NUM_CHANNELS], std::memory_order_relaxed);
    statusLeft_.store(left, std::memory_order_relaxed);
    statusRight_.store(right, std::memory_order_relaxed);
    statusFrames_.store(framesDone_, std::memory_order_release);
}

LiveStatus LiveSession::status() const
{
    LiveStatus st;
    st.frames = statusFrames_.load(std::memory_order_acquire);
    st.notes = statusNotes_.load(std::memory_order_relaxed);
    st.voices = statusVoices_.load(std::memory_order_relaxed);
    st.left = statusLeft_.load(std::memory_order_relaxed);
    st.right = statusRight_.load(std::memory_order_relaxed);
    return st;
}

void LiveSession::offerBank(std::shared_ptr<const LiveBank> bank)
{
    collectBanks();
    const LiveBank* fresh = bank.get();
    owned_.push_back(std::move(bank));
    newest_ = fresh;
    const LiveBank* untaken = pending_.exchange(fresh, std::memory_order_acq_rel);
    if (untaken != nullptr)
        std::erase_if(owned_, [&](const auto& b) { return b.get() == untaken; });
}

void LiveSession::collectBanks()
{
    const LiveBank* old = retired_.exchange(nullptr, std::memory_order_acq_rel);
    if (old != nullptr)
        std::erase_if(owned_, [&](const auto& b) { return b.get() == old; });
}

bool LiveSession::bankTaken() const { return current_.load(std::memory_order_acquire) == newest_; }

}  // namespace tallisk
