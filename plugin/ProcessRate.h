// The rate every synthesizer instance in the process renders at. The synthesizer's rate
// constants are process-wide, so instances cannot differ; one may change the rate only
// while it is the only one. Not for the audio thread: it takes a lock.
#pragma once

#include <cstdint>

namespace tallisk {

class ProcessRate {
public:
    // An instance arrives: the current rate (`preferred` when it is the first).
    static uint32_t join(uint32_t preferred);
    static void leave();
    // True when the process may render at `rate`: it already does, or the caller is the
    // only instance; the rate is then `rate`.
    static bool change(uint32_t rate);
};

}  // namespace tallisk
