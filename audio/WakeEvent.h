// The worker's wake-up: an auto-reset event that one thread signals and another waits on with
// a time-out; each wait consumes the signals given since the last one.
#pragma once

#include <cstdint>

namespace tallisk {

class WakeEvent {
public:
    WakeEvent() = default;
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    ~WakeEvent() { close(); }

    // Not signalled at first; false when the system has none to give.
    bool create();
    // Harmless when there is none.
    void close();
    bool isOpen() const;
    // Ignored when there is none.
    void signal();
    // Until signalled or `milliseconds` have passed.
    void wait(uint32_t milliseconds);

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;  // an eventfd: its read resets it
#endif
};

}  // namespace tallisk
