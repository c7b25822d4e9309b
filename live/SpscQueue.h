// A bounded queue between exactly one producer thread and one consumer thread: no lock, no
// allocation after construction, so that a real-time thread may be either end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tallisk {

template <typename T, uint32_t CAPACITY>
class SpscQueue {
    static_assert(CAPACITY >= 2 && (CAPACITY & (CAPACITY - 1)) == 0, "indices wrap with a mask");

public:
    SpscQueue() : slots_(std::make_unique<T[]>(CAPACITY)) {}
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer only; false (and nothing stored) when the queue is full.
    bool push(const T& value)
    {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == CAPACITY)
            return false;
        slots_[tail & (CAPACITY - 1)] = value;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer only: the oldest value, left in the queue; null when it is empty.
    const T* front() const
    {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        if (tail_.load(std::memory_order_acquire) == head)
            return nullptr;
        return &slots_[head & (CAPACITY - 1)];
    }

    // Consumer only, after a front() that was not null.
    void pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    bool pop(T& value)
    {
        const T* oldest = front();
        if (oldest == nullptr)
            return false;
        value = *oldest;
        pop();
        return true;
    }

private:
    std::unique_ptr<T[]> slots_;
    // Apart, so that the two ends do not share a cache line.
    alignas(64) std::atomic<uint32_t> head_{0};
    alignas(64) std::atomic<uint32_t> tail_{0};
};

}  // namespace tallisk
