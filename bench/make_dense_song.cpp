// Writes the dense benchmark song: a General MIDI file of about four and a half minutes on
// twelve channels, about 28,000 notes of chords, arpeggios, bass, leads and drums, 20 to 40
// of them held at a time. The same seed gives the same file on every machine.
// Usage: make_dense_song OUT.mid; prints the note count and the mean number of notes held.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr int PPQ = 480;
constexpr int SIXTEENTH = PPQ / 4;
constexpr int BAR = 4 * PPQ;
constexpr int BARS = 135;                 // at 120 beats a minute: 270 seconds
constexpr uint32_t TEMPO_US = 500000;     // microseconds per quarter note
constexpr int DRUM_CHANNEL = 9;

struct Event {
    uint32_t tick;
    int order;  // note-offs before everything else at the same tick
    uint8_t bytes[3];
    int size;
};

// A fixed linear congruential generator: the song must not depend on the C library.
struct Random {
    uint32_t state = 0x2545F491u;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) { return int(next() % uint32_t(n)); }
};

struct Song {
    std::vector<Event> events;
    uint64_t notes = 0;
    uint64_t heldTicks = 0;

    void note(int channel, uint32_t tick, uint32_t length, int pitch, int velocity)
    {
        pitch = std::clamp(pitch, 0, 127);
        events.push_back({tick, 1, {uint8_t(0x90 | channel), uint8_t(pitch), uint8_t(velocity)}, 3});
        events.push_back({tick + length, 0, {uint8_t(0x80 | channel), uint8_t(pitch), 0}, 3});
        ++notes;
        heldTicks += length;
    }
    void control(int channel, uint8_t status, uint8_t a, uint8_t b, int size)
    {
        events.push_back({0, -1, {uint8_t(status | channel), a, b}, size});
    }
};

// I - vi - IV - V - iii - vi - ii - V in C, one chord a bar: root and the chord's thirds.
constexpr int ROOTS[8] = {0, 9, 5, 7, 4, 9, 2, 7};
constexpr bool MINOR[8] = {false, true, false, false, true, true, true, false};

int chordTone(int bar, int index)
{
    const int step = index % 3, octave = index / 3;
    const int third = MINOR[bar % 8] ? 3 : 4;
    const int offsets[3] = {0, third, 7};
    return ROOTS[bar % 8] + offsets[step] + 12 * octave;
}

void writeVariable(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 0) {
        const uint8_t b = bytes[--n];
        out.push_back(n > 0 ? uint8_t(b | 0x80) : b);
    }
}

void compose(Song& song)
{
    // General MIDI programs inside the first fourteen, so that a bank of fourteen patches
    // plays every channel: pianos, mallets, organ-like keys.
    const uint8_t programs[12] = {0, 4, 11, 6, 8, 12, 2, 5, 13, 0, 7, 10};
    for (int c = 0; c < 12; ++c) {
        song.control(c, 0xC0, programs[c], 0, 2);
        song.control(c, 0xB0, 7, 100, 3);
    }
    Random random;
    for (int bar = 0; bar < BARS; ++bar) {
        const uint32_t start = uint32_t(bar) * BAR;
        // 0: chords on every eighth; 1: a pad chord each half bar.
        for (int e = 0; e < 8; ++e)
            for (int k = 0; k < 4; ++k)
                song.note(0, start + e * 2 * SIXTEENTH, SIXTEENTH * 2, 60 + chordTone(bar, k), 70 + random.below(30));
        for (int h = 0; h < 2; ++h)
            for (int k = 0; k < 4; ++k)
                song.note(1, start + h * BAR / 2, BAR / 2, 48 + chordTone(bar, k + 1), 60);
        // 2 to 5: arpeggios in sixteenths, each in its own register and direction.
        for (int a = 0; a < 4; ++a)
            for (int s = 0; s < 16; ++s) {
                const int index = a % 2 == 0 ? s % 6 : 5 - s % 6;
                song.note(2 + a, start + s * SIXTEENTH, SIXTEENTH * 3, 48 + 12 * (a % 3) + chordTone(bar, index),
                          64 + random.below(40));
            }
        // 6: bass in eighths.
        for (int e = 0; e < 8; ++e)
            song.note(6, start + e * 2 * SIXTEENTH, SIXTEENTH * 2, 36 + ROOTS[bar % 8] + (e % 4 == 3 ? 7 : 0), 100);
        // 7: a lead in sixteenths with rests; 8: a counter line in eighths.
        for (int s = 0; s < 16; ++s)
            if (random.below(8) < 3)
                song.note(7, start + s * SIXTEENTH, SIXTEENTH + SIXTEENTH / 2, 72 + chordTone(bar, random.below(6)),
                          90);
        for (int e = 0; e < 8; ++e)
            song.note(8, start + e * 2 * SIXTEENTH, SIXTEENTH * 4, 64 + chordTone(bar, (e + bar) % 6), 70);
        // 9: drums: hats in sixteenths, kick on the beats, snare on two and four, fills.
        for (int s = 0; s < 16; ++s) {
            song.note(DRUM_CHANNEL, start + s * SIXTEENTH, SIXTEENTH / 2, s % 4 == 2 ? 46 : 42, 60 + random.below(30));
            if (s % 4 == 0)
                song.note(DRUM_CHANNEL, start + s * SIXTEENTH, SIXTEENTH, 36, 110);
            if (s % 8 == 4)
                song.note(DRUM_CHANNEL, start + s * SIXTEENTH, SIXTEENTH, 38, 100);
            if (bar % 4 == 3 && s >= 12)
                song.note(DRUM_CHANNEL, start + s * SIXTEENTH, SIXTEENTH, 45 + s - 12, 90);
        }
        // 10: strummed three-note chords in eighths; 11: a fast high arpeggio in sixteenths,
        // doubled an octave up on the offbeats.
        for (int e = 0; e < 8; ++e)
            for (int k = 0; k < 3; ++k)
                song.note(10, start + e * 2 * SIXTEENTH + k * 20, SIXTEENTH * 2, 55 + chordTone(bar, k + e % 2), 75);
        for (int s = 0; s < 16; ++s) {
            song.note(11, start + s * SIXTEENTH, SIXTEENTH / 2, 84 + chordTone(bar, s % 3), 60);
            if (s % 2 == 1)
                song.note(11, start + s * SIXTEENTH, SIXTEENTH / 2, 96 + chordTone(bar, s % 3), 50);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_dense_song OUT.mid\n");
        return 2;
    }
    Song song;
    compose(song);
    std::stable_sort(song.events.begin(), song.events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    std::vector<uint8_t> track;
    writeVariable(track, 0);
    const uint8_t tempo[] = {0xFF, 0x51, 0x03, uint8_t(TEMPO_US >> 16), uint8_t(TEMPO_US >> 8), uint8_t(TEMPO_US)};
    track.insert(track.end(), tempo, tempo + sizeof tempo);
    uint32_t now = 0;
    for (const Event& e : song.events) {
        writeVariable(track, e.tick - now);
        now = e.tick;
        track.insert(track.end(), e.bytes, e.bytes + e.size);
    }
    writeVariable(track, 0);
    const uint8_t end[] = {0xFF, 0x2F, 0x00};
    track.insert(track.end(), end, end + sizeof end);

    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, uint8_t(PPQ >> 8), uint8_t(PPQ & 0xFF),
                                 'M', 'T', 'r', 'k'};
    const uint32_t size = uint32_t(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(uint8_t(size >> shift));
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "make_dense_song: cannot write %s\n", argv[1]);
        return 1;
    }
    const double seconds = double(BARS) * BAR / PPQ * TEMPO_US / 1e6;
    std::printf("dense_notes %llu\n", static_cast<unsigned long long>(song.notes));
    std::printf("dense_seconds %.1f\n", seconds);
    std::printf("dense_notes_held %.1f\n", double(song.heldTicks) / (double(BARS) * BAR));
    return 0;
}
