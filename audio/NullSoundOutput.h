// A sound output without a device: it never opens and so never calls back.
#pragma once

#include "audio/SoundOutput.h"

namespace tallisk {

class NullSoundOutput final : public SoundOutput {
public:
    bool open(RenderCallback, void*) override { return false; }
    void lock() override {}
    void unlock() override {}
    void close() override {}
};

}  // namespace tallisk
