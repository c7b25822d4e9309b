// The live command's end-to-end helpers, on a JACK server of the test's own:
//   live_test_tool midi SEQUENCE OUT.mid
//       the sequence's messages as a MIDI file whose ticks are 128 frames, for build;
//   live_test_tool play SEQUENCE CAPTURE.wav SECONDS MIDI_PORT AUDIO_CLIENT
//       a JACK client that sends the sequence to MIDI_PORT, each message at its frame, carries
//       out its file changes on time, and records AUDIO_CLIENT's output as a float WAV file;
//   live_test_tool compare CAPTURE.wav FIRST PERIOD FRAME ON-OFF:REF.wav[!OTHER.wav] ...
//       each note held from frame ON to frame OFF must sound as REF.wav has it (a render whose
//       first frame is the sequence's frame FIRST), no later than PERIOD + FRAME frames after it
//       was sent, and, with !OTHER.wav, unlike OTHER.wav. Only the held part is compared: the
//       note-off has a latency of its own, up to a control frame apart from the note-on's;
//   live_test_tool same CAPTURE.wav RENDER.wav
//       the render, from its first sound, must be the capture from its first sound;
//   live_test_tool send-alsa SEQUENCE PORT
//       the sequence's messages by the clock to the ALSA sequencer port whose name holds PORT;
//   live_test_tool sounds CAPTURE.wav
//       the capture must hold sound;
//   live_test_tool resembles CAPTURE.wav RENDER.wav
//       as same, where the two cannot be equal sample for sample (both converted from another
//       rate, their starts apart by a fraction of a frame): at the best offset near their first
//       sounds, the render must correlate with the capture almost perfectly.
// With MIDI_PORT "-", play only records; with "=", it sends but leaves the connection to others.
// A sequence line is "FRAME midi STATUS DATA1 [DATA2]" (hexadecimal bytes) or "FRAME copy FROM TO".
#include <jack/jack.h>
#include <jack/midiport.h>
#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compiler/MidiFile.h"
#include "live/MidiRecorder.h"
#include "synth/LittleEndian.h"

namespace {

constexpr uint32_t RATE = 44100;
// Samples this close count as the same: the live path and a render compute the same floats,
// and the bound only leaves room for the state that silence leaves in the master chain.
constexpr float SAME = 1e-4f;
// A note unlike another differs from it by far more than SAME somewhere.
constexpr float UNLIKE = 1e-2f;
constexpr float SOUND = 1e-3f;  // a capture holds sound from the first sample this loud
// The live output holds its samples within the 16-bit stream's clamp; a float render does not.
constexpr float LIVE_LIMIT = 32600.0f / 32768.0f;

struct Step {
    uint32_t frame = 0;
    bool midi = false;
    uint8_t bytes[3] = {};
    int size = 0;
    std::string from, to;
};

std::vector<Step> readSequence(const char* path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    std::vector<Step> steps;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Step s;
        std::string kind;
        if (!(words >> s.frame >> kind))
            continue;
        if (kind == "midi") {
            s.midi = true;
            unsigned value;
            while (s.size < 3 && (words >> std::hex >> value))
                s.bytes[s.size++] = uint8_t(value);
        } else {
            words >> s.from >> s.to;
        }
        steps.push_back(s);
    }
    return steps;
}

int writeMidi(const char* sequence, const char* output)
{
    MidiRecorder recorder;
    uint32_t last = 0;
    for (const Step& s : readSequence(sequence))
        if (s.midi) {
            recorder.add(s.frame, s.bytes, s.size);
            last = s.frame;
        }
    const std::vector<uint8_t> bytes = writeMidiFile(recorder.finish(last));
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 2;
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

bool writeFloatWav(const char* path, const std::vector<float>& samples, uint32_t rate)
{
    std::vector<uint8_t> b;
    const uint32_t bytes = uint32_t(samples.size() * 4);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + bytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 3);
    put16(b, 2);
    put32(b, rate);
    put32(b, rate * 8);
    put16(b, 8);
    put16(b, 32);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, bytes);
    const auto* raw = reinterpret_cast<const uint8_t*>(samples.data());
    b.insert(b.end(), raw, raw + bytes);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return bool(out);
}

// The samples of a stereo float WAV file at 44100 Hz.
std::vector<float> readFloatWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = readLe32(&file[at + 4]);
        if (std::memcmp(&file[at], "fmt ", 4) == 0 &&
            !(file[at + 8] == 3 && file[at + 10] == 2 && file[at + 22] == 32))
            break;
        if (std::memcmp(&file[at], "data", 4) == 0 && at + 8 + size <= file.size()) {
            std::vector<float> samples(size / 4);
            std::memcpy(samples.data(), &file[at + 8], samples.size() * 4);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    std::fprintf(stderr, "%s is not a stereo float WAV file\n", path.c_str());
    std::exit(2);
}

// ---- The JACK client ----

struct Client {
    jack_client_t* jack = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* in[2] = {};
    std::vector<Step> midi;  // in frame order
    size_t next = 0;
    std::vector<float> capture;  // interleaved
    uint32_t total = 0;
    std::atomic<bool> running{false};
    std::atomic<uint32_t> position{0};
};

int process(jack_nframes_t frames, void* arg)
{
    auto* c = static_cast<Client*>(arg);
    void* midi = jack_port_get_buffer(c->midiOut, frames);
    jack_midi_clear_buffer(midi);
    if (!c->running.load(std::memory_order_acquire))
        return 0;
    const uint32_t at = c->position.load(std::memory_order_relaxed);
    if (at >= c->total)
        return 0;
    while (c->next < c->midi.size() && c->midi[c->next].frame < at + frames) {
        const Step& s = c->midi[c->next++];
        jack_midi_event_write(midi, s.frame > at ? s.frame - at : 0, s.bytes, size_t(s.size));
    }
    const auto* left = static_cast<const float*>(jack_port_get_buffer(c->in[0], frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(c->in[1], frames));
    for (uint32_t i = 0; i < frames && at + i < c->total; ++i) {
        c->capture[2 * size_t(at + i)] = left[i];
        c->capture[2 * size_t(at + i) + 1] = right[i];
    }
    c->position.store(at + frames, std::memory_order_release);
    return 0;
}

int play(const char* sequence, const char* output, double seconds, const char* midiPort, const char* audioClient)
{
    Client c;
    std::vector<Step> files;
    for (const Step& s : readSequence(sequence))
        (s.midi ? c.midi : files).push_back(s);
    c.total = uint32_t(seconds * RATE);
    c.capture.assign(2 * size_t(c.total), 0.0f);
    jack_status_t status{};
    c.jack = jack_client_open("live-test", JackNoStartServer, &status);
    if (c.jack == nullptr) {
        std::fprintf(stderr, "live_test_tool: no JACK server\n");
        return 2;
    }
    c.midiOut = jack_port_register(c.jack, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    c.in[0] = jack_port_register(c.jack, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    c.in[1] = jack_port_register(c.jack, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(c.jack, process, &c);
    if (jack_activate(c.jack) != 0) {
        std::fprintf(stderr, "live_test_tool: cannot activate the client\n");
        return 2;
    }
    const std::string pattern = std::string("^") + audioClient + ":";
    const bool sending = std::strcmp(midiPort, "-") != 0;
    const bool connecting = sending && std::strcmp(midiPort, "=") != 0;
    if (!sending)
        c.midi.clear();
    bool connected = false;
    for (int attempt = 0; attempt < 50 && !connected; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char** sources = jack_get_ports(c.jack, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        int audio = 0;
        for (int i = 0; sources != nullptr && sources[i] != nullptr && i < 2; ++i) {
            const int result = jack_connect(c.jack, sources[i], jack_port_name(c.in[i]));
            audio += result == 0 || result == EEXIST ? 1 : 0;
        }
        jack_free(sources);
        const int result = connecting ? jack_connect(c.jack, jack_port_name(c.midiOut), midiPort) : 0;
        connected = audio == 2 && (result == 0 || result == EEXIST);
    }
    if (!connected) {
        std::fprintf(stderr, "live_test_tool: cannot connect to %s and %s\n", audioClient, midiPort);
        jack_client_close(c.jack);
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.running.store(true, std::memory_order_release);
    size_t nextFile = 0;
    while (c.position.load(std::memory_order_acquire) < c.total) {
        while (nextFile < files.size() && files[nextFile].frame <= c.position.load()) {
            const Step& f = files[nextFile++];
            // Saved as an editor does: a new file renamed over the old.
            const std::string temporary = f.to + ".saving";
            std::filesystem::copy_file(f.from, temporary, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(temporary, f.to);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint32_t rate = jack_get_sample_rate(c.jack);
    jack_deactivate(c.jack);
    jack_client_close(c.jack);
    return writeFloatWav(output, c.capture, rate) ? 0 : 2;
}

// ---- Comparisons ----

// The largest difference of a from b as the live output holds it, and in `where` the frame of
// a where it lies.
float maxDifference(const std::vector<float>& a, size_t aFrom, const std::vector<float>& b, size_t bFrom, size_t frames,
                    size_t* where = nullptr)
{
    float worst = 0.0f;
    for (size_t i = 0; i < 2 * frames; ++i) {
        const float x = aFrom * 2 + i < a.size() ? a[aFrom * 2 + i] : 0.0f;
        const float y = bFrom * 2 + i < b.size() ? std::clamp(b[bFrom * 2 + i], -LIVE_LIMIT, LIVE_LIMIT) : 0.0f;
        if (std::fabs(x - y) > worst) {
            worst = std::fabs(x - y);
            if (where != nullptr)
                *where = aFrom + i / 2;
        }
    }
    return worst;
}

int compare(int argc, char** argv)
{
    const std::vector<float> capture = readFloatWav(argv[2]);
    const uint32_t first = uint32_t(std::atoi(argv[3]));
    const uint32_t period = uint32_t(std::atoi(argv[4]));
    const uint32_t frame = uint32_t(std::atoi(argv[5]));
    struct Note {
        uint32_t sent, released;
        std::string ref, other;
    };
    std::vector<Note> notes;
    for (int i = 6; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t dash = arg.find('-'), colon = arg.find(':'), bang = arg.find('!');
        notes.push_back({uint32_t(std::stoul(arg.substr(0, dash))),
                         uint32_t(std::stoul(arg.substr(dash + 1, colon - dash - 1))),
                         arg.substr(colon + 1, bang - colon - 1), bang == std::string::npos ? "" : arg.substr(bang + 1)});
    }
    int failures = 0;
    uint32_t worstLatency = 0;
    for (size_t n = 0; n < notes.size(); ++n) {
        const Note& note = notes[n];
        const std::vector<float> ref = readFloatWav(note.ref);
        // A note-off is heard a period after it was sent at the earliest, and the note-on up to
        // a control frame later than that.
        const size_t length = note.released - note.sent - frame;
        const size_t from = note.sent - first;
        // The live path's delay: the one shift that makes the note the render's.
        uint32_t latency = 0;
        float best = 1e9f;
        for (uint32_t shift = 0; shift <= 2 * (period + frame); ++shift) {
            const float d = maxDifference(capture, note.sent + shift, ref, from, length);
            if (d < best) {
                best = d;
                latency = shift;
            }
        }
        const bool same = best <= SAME && latency <= period + frame;
        std::printf("note held from frame %u: heard %u frames later (%.2f ms), largest difference %.3g from %s\n",
                    note.sent, latency, 1000.0 * latency / RATE, double(best), note.ref.c_str());
        if (!same) {
            size_t where = 0;
            maxDifference(capture, note.sent + latency, ref, from, length, &where);
            std::printf("  FAILED: expected the render within %g, at most %u frames late; worst at frame %zu\n",
                        double(SAME), period + frame, where);
            ++failures;
        }
        worstLatency = std::max(worstLatency, latency);
        if (!note.other.empty()) {
            const float d = maxDifference(capture, note.sent + latency, readFloatWav(note.other), from, length);
            std::printf("  and differs from %s by up to %.3g\n", note.other.c_str(), double(d));
            if (!(d > UNLIKE)) {
                std::printf("  FAILED: it should sound unlike %s\n", note.other.c_str());
                ++failures;
            }
        }
    }
    std::printf("latency: at most %u frames (%.2f ms), bound %u + %u\n", worstLatency, 1000.0 * worstLatency / RATE,
                period, frame);
    return failures == 0 ? 0 : 1;
}

size_t firstSound(const std::vector<float>& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) >= SOUND)
            return i / 2;
    return s.size() / 2;
}

int same(const char* capturePath, const char* renderPath)
{
    const std::vector<float> capture = readFloatWav(capturePath);
    const std::vector<float> render = readFloatWav(renderPath);
    const size_t c = firstSound(capture), r = firstSound(render);
    if (c * 2 >= capture.size() || r * 2 >= render.size()) {
        std::printf("FAILED: no sound in %s\n", c * 2 >= capture.size() ? capturePath : renderPath);
        return 1;
    }
    const size_t frames = std::min(capture.size() / 2 - c, render.size() / 2 - r);
    const float d = maxDifference(capture, c, render, r, frames);
    std::printf("%zu frames compared from the first sound: largest difference %.3g\n", frames, double(d));
    if (!(d <= SAME)) {
        std::printf("FAILED: the render of the take is not what was heard (bound %g)\n", double(SAME));
        return 1;
    }
    return 0;
}

int sendAlsa(const char* sequence, const char* port)
{
    try {
        RtMidiOut out(RtMidi::LINUX_ALSA, "live-test");
        unsigned int chosen = out.getPortCount();
        for (unsigned int i = 0; i < out.getPortCount(); ++i)
            if (out.getPortName(i).find(port) != std::string::npos)
                chosen = i;
        if (chosen == out.getPortCount()) {
            std::fprintf(stderr, "live_test_tool: no ALSA port named %s\n", port);
            return 2;
        }
        out.openPort(chosen);
        const auto start = std::chrono::steady_clock::now();
        for (const Step& s : readSequence(sequence)) {
            if (!s.midi)
                continue;
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(s.frame) * 1000000 / RATE));
            out.sendMessage(s.bytes, size_t(s.size));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 0;
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "live_test_tool: %s\n", e.getMessage().c_str());
        return 2;
    }
}

int sounds(const char* capturePath)
{
    const std::vector<float> capture = readFloatWav(capturePath);
    return firstSound(capture) * 2 < capture.size() ? 0 : 1;
}

int resembles(const char* capturePath, const char* renderPath)
{
    constexpr long REACH = 256;            // frames of offset searched either side
    constexpr double LIKE = 0.98;          // a sound at another pitch or speed comes nowhere near
    const std::vector<float> capture = readFloatWav(capturePath);
    const std::vector<float> render = readFloatWav(renderPath);
    const long c = long(firstSound(capture)), r = long(firstSound(render));
    if (2 * size_t(c) >= capture.size() || 2 * size_t(r) >= render.size()) {
        std::printf("FAILED: no sound in %s\n", 2 * size_t(c) >= capture.size() ? capturePath : renderPath);
        return 1;
    }
    const long frames = std::min(long(capture.size() / 2) - c, long(render.size() / 2) - r) - 2 * REACH;
    double best = -1.0;
    for (long lag = -REACH; lag <= REACH && frames > 0; ++lag) {
        double cross = 0.0, a = 0.0, b = 0.0;
        for (long i = 0; i < 2 * frames; ++i) {
            const long at = 2 * (c + REACH) + i, other = 2 * (r + REACH + lag) + i;
            cross += double(capture[size_t(at)]) * render[size_t(other)];
            a += double(capture[size_t(at)]) * capture[size_t(at)];
            b += double(render[size_t(other)]) * render[size_t(other)];
        }
        if (a > 0.0 && b > 0.0)
            best = std::max(best, cross / std::sqrt(a * b));
    }
    std::printf("%ld frames correlated from the first sound: %.5f at the best offset\n", frames, best);
    if (!(best >= LIKE)) {
        std::printf("FAILED: the render is not what was heard (bound %.2f)\n", LIKE);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "midi" && argc == 4)
        return writeMidi(argv[2], argv[3]);
    if (mode == "play" && argc == 7)
        return play(argv[2], argv[3], std::atof(argv[4]), argv[5], argv[6]);
    if (mode == "compare" && argc >= 7)
        return compare(argc, argv);
    if (mode == "same" && argc == 4)
        return same(argv[2], argv[3]);
    if (mode == "send-alsa" && argc == 4)
        return sendAlsa(argv[2], argv[3]);
    if (mode == "sounds" && argc == 3)
        return sounds(argv[2]);
    if (mode == "resembles" && argc == 4)
        return resembles(argv[2], argv[3]);
    std::fprintf(stderr, "usage: see the comment at the top of live_test_tool.cpp\n");
    return 2;
}
