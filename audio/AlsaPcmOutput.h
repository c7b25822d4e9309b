// The output through ALSA's library (libasound) on its default device, loaded at run time.
#pragma once

#include "audio/BlockOutput.h"

struct _snd_pcm;
namespace tallisk {

class AlsaPcmOutput final : public BlockOutput {
public:
    ~AlsaPcmOutput() override { close(); }

    const char* name() const override { return "alsa"; }
    bool open(std::string& reason) override;
    bool write(const int16_t* samples, uint32_t frames) override;
    void close() override;

private:
    _snd_pcm* pcm = nullptr;
};

}  // namespace tallisk
