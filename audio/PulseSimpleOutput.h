// The output through PulseAudio's simple client library (libpulse-simple), loaded at run time;
// PipeWire's PulseAudio server takes it too.
#pragma once

#include "audio/BlockOutput.h"

struct pa_simple;
namespace tallisk {

class PulseSimpleOutput final : public BlockOutput {
public:
    // `streamName`: how the server lists the stream.
    explicit PulseSimpleOutput(const char* streamName) : stream(streamName) {}
    ~PulseSimpleOutput() override { close(); }

    const char* name() const override { return "pulse"; }
    bool open(std::string& reason) override;
    bool write(const int16_t* samples, uint32_t frames) override;
    void close() override;

private:
    const char* stream;
    pa_simple* connection = nullptr;
};

}  // namespace tallisk
