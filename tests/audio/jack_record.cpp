// Records what a JACK client plays: jack_record OUT.raw CLIENT connects to CLIENT's first two
// output ports as soon as they appear and writes raw 16-bit stereo (as parec does) until
// SIGINT or SIGTERM. Prints "ready" on stdout once it runs.
#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

jack_port_t* inputs[2];
jack_ringbuffer_t* ring;
std::atomic<bool> stopping{false};
std::atomic<uint32_t> overruns{0};

void onSignal(int) { stopping.store(true); }

int16_t toPcm(float x)
{
    // RtAudio hands 16-bit samples to JACK as v / 32768: this undoes it exactly.
    long v = std::lrint(double(x) * 32768.0);
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

int process(jack_nframes_t frames, void*)
{
    const auto* left = static_cast<const float*>(jack_port_get_buffer(inputs[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(inputs[1], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const int16_t frame[2] = {toPcm(left[i]), toPcm(right[i])};
        if (jack_ringbuffer_write_space(ring) < sizeof frame) {
            overruns.fetch_add(1);
            continue;
        }
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(frame), sizeof frame);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: jack_record OUT.raw CLIENT\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr)
        return std::perror(argv[1]), 2;
    jack_client_t* client = jack_client_open("jack_record", JackNoStartServer, nullptr);
    if (client == nullptr)
        return std::fprintf(stderr, "jack_record: no JACK server\n"), 2;
    ring = jack_ringbuffer_create(size_t(1) << 24);
    inputs[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inputs[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (jack_activate(client) != 0)
        return std::fprintf(stderr, "jack_record: cannot activate\n"), 2;
    std::printf("ready\n");
    std::fflush(stdout);

    const std::string pattern = "^" + std::string(argv[2]) + ":";
    bool connected = false;
    char chunk[65536];
    while (!stopping.load()) {
        if (!connected) {
            const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            if (ports != nullptr && ports[0] != nullptr && ports[1] != nullptr) {
                connected = jack_connect(client, ports[0], jack_port_name(inputs[0])) == 0 &&
                            jack_connect(client, ports[1], jack_port_name(inputs[1])) == 0;
            }
            jack_free(ports);
        }
        const size_t n = jack_ringbuffer_read(ring, chunk, sizeof chunk);
        if (n > 0)
            std::fwrite(chunk, 1, n, out);
        else
            usleep(500);
    }
    jack_deactivate(client);
    for (size_t n; (n = jack_ringbuffer_read(ring, chunk, sizeof chunk)) > 0;)
        std::fwrite(chunk, 1, n, out);
    jack_client_close(client);
    std::fclose(out);
    if (overruns.load() != 0)
        return std::fprintf(stderr, "jack_record: %u frames lost\n", overruns.load()), 1;
    return connected ? 0 : (std::fprintf(stderr, "jack_record: %s never played\n", argv[2]), 1);
}
