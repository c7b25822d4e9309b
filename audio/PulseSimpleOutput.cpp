// PulseAudio's simple client: the library's functions looked up once, a stream on the default sink.
#include "audio/PulseSimpleOutput.h"

#include <mutex>

#include <pulse/error.h>
#include <pulse/simple.h>

#include "audio/RingDevice.h"
#include "audio/SharedLibrary.h"

namespace tallisk {

namespace {

// Four blocks of the desktop ring's size ahead of the speaker, some 46 ms: the server's default
// of two seconds would put the sound that late behind the window.
constexpr uint32_t TARGET_BYTES = 4 * 512 * RING_FRAME_BYTES;

struct PulseLibrary {
    SharedLibrary library;
    decltype(&pa_simple_new) simpleNew = nullptr;
    decltype(&pa_simple_write) simpleWrite = nullptr;
    decltype(&pa_simple_free) simpleFree = nullptr;
    decltype(&pa_strerror) strerror = nullptr;
    bool loaded = false;
    std::string reason;
};

// The library, loaded by the first open; `reason` says why it is not there.
const PulseLibrary& pulseLibrary()
{
    static PulseLibrary pulse;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string& reason = pulse.reason;
        pulse.loaded = pulse.library.load({"libpulse-simple.so.0"}, reason) &&
                       pulse.library.find("pa_simple_new", pulse.simpleNew, reason) &&
                       pulse.library.find("pa_simple_write", pulse.simpleWrite, reason) &&
                       pulse.library.find("pa_simple_free", pulse.simpleFree, reason) &&
                       pulse.library.find("pa_strerror", pulse.strerror, reason);
    });
    return pulse;
}

} // namespace

bool PulseSimpleOutput::open(std::string& reason)
{
    close();
    const PulseLibrary& pulse = pulseLibrary();
    if (!pulse.loaded) {
        reason = pulse.reason;
        return false;
    }
    pa_sample_spec format{};
    format.format = PA_SAMPLE_S16LE;
    format.rate = DEFAULT_SAMPLE_RATE;
    format.channels = uint8_t(OUTPUT_CHANNELS);
    pa_buffer_attr buffer{};
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = TARGET_BYTES;
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(-1);
    int error = 0;
    connection = pulse.simpleNew(nullptr, stream, PA_STREAM_PLAYBACK, nullptr, stream, &format, nullptr, &buffer, &error);
    if (connection == nullptr) {
        reason = pulse.strerror(error);
        return false;
    }
    return true;
}

bool PulseSimpleOutput::write(const int16_t* samples, uint32_t frames)
{
    int error = 0;
    return connection != nullptr && pulseLibrary().simpleWrite(connection, samples, frames * RING_FRAME_BYTES, &error) == 0;
}

void PulseSimpleOutput::close()
{
    if (connection != nullptr)
        pulseLibrary().simpleFree(connection);
    connection = nullptr;
}

}  // namespace tallisk
