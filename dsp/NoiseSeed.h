// Seeds of the sample-and-hold LFOs: the processor's cycle counter, or a reproducible
// sequence chosen by the host.
#pragma once

#include <cstdint>
#include <optional>

namespace tallisk {

// nullopt (the default): every LFO init reads the cycle counter, so a sample-and-hold
// patch sounds different on every run. A value: the inits from then on take a fixed
// sequence of seeds derived from it, restarting with each call, so the same song renders
// the same samples. Set it before the synthesizer is initialised, never while it renders.
void setSampleHoldSeed(std::optional<uint32_t> seed);

// The seed for the next LFO init.
uint32_t nextSampleHoldSeed();

}  // namespace tallisk
