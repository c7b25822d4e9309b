// A JACK client for the end-to-end test: it plays one note into a synthesizer's MIDI port
// and measures what comes back on its two audio ports, before and after the note.
//   jack_probe CLIENT   (the ports CLIENT:control, CLIENT:out_left and CLIENT:out_right)
// Prints "silence PEAK sound PEAK"; exits 0 once measured, 1 when JACK fails.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include <jack/jack.h>
#include <jack/midiport.h>

namespace {

jack_port_t* midiOut;
jack_port_t* audioIn[2];
std::atomic<bool> connected{false};
std::atomic<uint64_t> framesSinceConnect{0};
std::atomic<float> silencePeak{0.0f};
std::atomic<float> soundPeak{0.0f};
uint64_t noteFrame = 0;  // set once the sample rate is known
uint64_t offFrame = 0;

void raise(std::atomic<float>& peak, float value)
{
    if (value > peak.load(std::memory_order_relaxed))
        peak.store(value, std::memory_order_relaxed);
}

int process(jack_nframes_t frames, void*)
{
    void* midi = jack_port_get_buffer(midiOut, frames);
    jack_midi_clear_buffer(midi);
    if (!connected.load())
        return 0;
    const uint64_t start = framesSinceConnect.load(std::memory_order_relaxed);
    if (noteFrame >= start && noteFrame < start + frames) {
        const jack_midi_data_t on[3] = {0x90, 60, 110};
        jack_midi_event_write(midi, jack_nframes_t(noteFrame - start), on, 3);
    }
    if (offFrame >= start && offFrame < start + frames) {
        const jack_midi_data_t off[3] = {0x80, 60, 0};
        jack_midi_event_write(midi, jack_nframes_t(offFrame - start), off, 3);
    }
    for (jack_port_t* port : audioIn) {
        const float* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            raise(start + i < noteFrame ? silencePeak : soundPeak, std::fabs(in[i]));
    }
    framesSinceConnect.store(start + frames, std::memory_order_relaxed);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: jack_probe CLIENT\n");
        return 2;
    }
    const std::string target = argv[1];
    jack_status_t status;
    jack_client_t* client = jack_client_open("quelvane-probe", JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_probe: no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    const uint64_t rate = jack_get_sample_rate(client);
    noteFrame = rate / 2;       // half a second of the synthesizer idle first
    offFrame = noteFrame + rate / 2;
    midiOut = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    audioIn[0] = jack_port_register(client, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    audioIn[1] = jack_port_register(client, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    if (jack_activate(client) != 0 ||
        jack_connect(client, jack_port_name(midiOut), (target + ":control").c_str()) != 0 ||
        jack_connect(client, (target + ":out_left").c_str(), jack_port_name(audioIn[0])) != 0 ||
        jack_connect(client, (target + ":out_right").c_str(), jack_port_name(audioIn[1])) != 0) {
        std::fprintf(stderr, "jack_probe: cannot connect to %s\n", target.c_str());
        jack_client_close(client);
        return 1;
    }
    connected.store(true);
    // Two seconds of the stream: the idle half second, the note and its release.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (framesSinceConnect.load() < 2 * rate && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ran = framesSinceConnect.load() >= 2 * rate;
    jack_client_close(client);
    if (!ran) {
        std::fprintf(stderr, "jack_probe: the JACK cycle stalled\n");
        return 1;
    }
    std::printf("silence %g sound %g\n", double(silencePeak.load()), double(soundPeak.load()));
    return 0;
}
