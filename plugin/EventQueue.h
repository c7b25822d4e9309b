// The MIDI messages waiting for their frame of the synthesizer's stream: a fixed ring, in
// frame order, filled and emptied on the audio thread.
#pragma once

#include <cstdint>

struct QueuedEvent {
    uint64_t frame;  // in the synthesizer's stream
    uint8_t bytes[3];
    uint8_t size;    // 0 for a byte of the bank: {program or GLOBAL_BYTE_EDIT, index, value}
};
constexpr uint8_t GLOBAL_BYTE_EDIT = 0xFF;

class EventQueue {
public:
    static constexpr uint32_t CAPACITY = 8192;
    static_assert((CAPACITY & (CAPACITY - 1)) == 0);

    void clear() { head_ = tail_ = 0; }
    bool empty() const { return head_ == tail_; }
    const QueuedEvent& front() const { return events_[head_ & (CAPACITY - 1)]; }
    void pop() { ++head_; }
    // False, dropping the event, when the ring is full.
    bool push(const QueuedEvent& event)
    {
        if (tail_ - head_ == CAPACITY)
            return false;
        events_[tail_ & (CAPACITY - 1)] = event;
        ++tail_;
        return true;
    }

private:
    QueuedEvent events_[CAPACITY] = {};
    uint32_t head_ = 0;
    uint32_t tail_ = 0;
};
