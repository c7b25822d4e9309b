// "Under a Silver Sky", the embedded song: its form, parts and lyrics timing, written as a
// MIDI file for the song compiler. Usage: silver_sky_score OUTPUT.mid SPEECH-TEXTS.txt
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/song/MidiScore.h"

namespace tallisk {

namespace {

// Channels; the program of each is its channel number (the speech channel's is 13).
enum Channel : int {
    KICK, SNARE, HAT, CYMBAL, TOM, BASS, PAD, ARP, LEAD, BELL, RISER, SHAKER, STRINGS,
    VOICE = 15
};
constexpr uint8_t VOICE_PROGRAM = 13;

// 8th notes of 11904 samples, so that the global delay's 48 and 72 (× 248 samples) fall on an
// 8th and a dotted 8th: 111.1 beats per minute.
constexpr uint32_t MICROS_PER_QUARTER = 539864;

constexpr uint8_t CC_BRIGHTNESS = 1;  // the patches route it into their filters
constexpr uint8_t CC_SPEECH = 4;      // below 63 selects a text; 63 + n sets n frames per step
constexpr uint8_t CC_FORMANTS = 5;
constexpr uint8_t CC_VOLUME = 7;
constexpr uint8_t FRAMES_PER_SPEECH_STEP = 2;

// Speech texts, by their line in the texts file (text 0, a lone "!", holds the reader until
// the first sung note).
constexpr uint8_t TEXT_VERSE = 1, TEXT_CHORUS = 2, TEXT_BRIDGE = 3, TEXT_CODA = 4;

// Drum keys: the kick lands on A (55 Hz); the cymbal's decay follows the key.
constexpr int KICK_KEY = 57, SNARE_KEY = 60, HAT_KEY = 60, OPEN_HAT = 48, CRASH = 72, SHAKER_KEY = 60;

struct Chord {
    int bass;     // root in the bass octave
    int pad[3];   // close voicing around middle C
    int tone[4];  // arpeggio and bell tones
};

// e1 = 28, a1 = 33, c2 = 36; a3 = 57, c4 = 60, e4 = 64.
const std::map<std::string, Chord> CHORDS = {
    {"Am", {33, {57, 60, 64}, {69, 72, 76, 81}}},
    {"F", {29, {57, 60, 65}, {65, 69, 72, 77}}},
    {"C", {36, {55, 60, 64}, {67, 72, 76, 79}}},
    {"G", {31, {55, 59, 62}, {67, 71, 74, 79}}},
    {"E", {28, {56, 59, 64}, {68, 71, 76, 80}}},
    {"Dm", {38, {57, 62, 65}, {69, 74, 77, 81}}},
};

uint32_t bar(uint32_t n) { return n * TICKS_PER_BAR; }

std::vector<const Chord*> progression(const std::string& names)
{
    std::vector<const Chord*> chords;
    std::istringstream in(names);
    for (std::string name; in >> name;) {
        auto it = CHORDS.find(name);
        if (it == CHORDS.end())
            throw ScoreError("unknown chord " + name);
        chords.push_back(&it->second);
    }
    return chords;
}

// The song's form, bar by bar.
constexpr uint32_t INTRO = 0, VERSE = 8, CHORUS = 24, INTERLUDE = 40, BRIDGE = 48, BUILD = 56, FINAL = 60,
                   OUTRO = 76, LAST_CHORD = 84, END = 88;
const std::string CHORUS_UNIT = "F G Am C F G E E";

struct Song {
    Score score;

    // One chord per bar from `first`: whole-bar pad chords, held through to the next.
    void pad(uint32_t first, const std::string& names, uint8_t velocity = 90, int channel = PAD, int octave = 0)
    {
        uint32_t n = first;
        for (const Chord* c : progression(names)) {
            for (int key : c->pad)
                score.note(channel, bar(n), TICKS_PER_BAR, key + 12 * octave, velocity);
            ++n;
        }
    }

    // A bass pattern on each chord's root.
    void bass(uint32_t first, const std::string& names, const std::string& pattern, uint8_t velocity = 100)
    {
        uint32_t n = first;
        for (const Chord* c : progression(names))
            score.steps(BASS, bar(n++), pattern, c->bass, {.velocity = velocity, .accent = 120, .gate = 0.85f});
    }

    // Digits pick the chord's tones (4 to 7 an octave up), '.' rests; one character per 16th.
    void arpeggio(int channel, uint32_t first, const std::string& names, const std::string& pattern, uint8_t velocity,
                  int transpose = 0, float gate = 0.6f)
    {
        uint32_t n = first;
        for (const Chord* c : progression(names)) {
            uint32_t tick = bar(n++);
            for (char d : pattern) {
                if (d == ' ')
                    continue;
                if (d >= '0' && d <= '7') {
                    const int key = c->tone[(d - '0') % 4] + 12 * ((d - '0') / 4) + transpose;
                    score.note(channel, tick, uint32_t(std::lround(TICKS_PER_STEP * double(gate))), key, velocity);
                } else if (d != '.') {
                    throw ScoreError(std::string("unknown arpeggio step '") + d + "'");
                }
                tick += TICKS_PER_STEP;
            }
        }
    }

    // The same pattern on `count` bars from `first`; `last` replaces it in the final bar.
    void drum(int channel, uint32_t first, uint32_t count, const std::string& pattern, int key,
              const std::string& last = "", const Touch& touch = {})
    {
        for (uint32_t n = 0; n < count; ++n)
            score.steps(channel, bar(first + n), n + 1 == count && !last.empty() ? last : pattern, key, touch);
    }

    // The four-to-the-floor kit of the choruses and the interlude, over `count` bars.
    void fullKit(uint32_t first, uint32_t count)
    {
        drum(KICK, first, count, "X...X...X...X...", KICK_KEY, "X...X...X...X.x.");
        drum(SNARE, first, count, "....X.......X...", SNARE_KEY, "....X.......X.xX");
        drum(HAT, first, count, "XoxoXoxoXoxoXoxo", HAT_KEY);
        drum(CYMBAL, first, count, "..x...x...x...x.", OPEN_HAT);
        crash(first);
    }

    // A crash cymbal on the downbeat of bar `n`.
    void crash(uint32_t n, uint8_t velocity = 110) { score.note(CYMBAL, bar(n), TICKS_PER_STEP, CRASH, velocity); }
};

// Sung lines, two bars each; "|" marks the bars.
const char* const VERSE_LINES[] = {
    "r:4 e4:2 e4:2 d4:2 c4:2 d4:4 | e4:12 r:4 |",         // un-der a sil-ver sky
    "r:4 e4:2 g4:4 g4:2 e4:2 g4:2 | a4:12 r:4 |",         // the wires be-gin to sing
    "r:4 a4:2 a4:2 c5:4 b4:2 a4:2 | g4:12 r:4 |",         // a thou-sand lit-tle lights
    "r:4 e4:2 e4:2 g4:4 a4:2 b4:2 | c5:12 r:4 |",         // are wa-king ev-ery-thing
};
const char* const CHORUS_LINES[] = {
    "a4:4 g4:2 a4:6 g4:2 a4:2 | b4:12 r:4 |",             // sing with me, sing with me
    "c5:4 b4:2 a4:2 c5:6 b4:2 | g4:12 r:4 |",             // out of the dark we rise
    "a4:4 g4:2 a4:6 g4:2 a4:2 | b4:12 r:4 |",             // sing with me, sing with me
    "g#4:4 a4:2 b4:2 c5:4 b4:4 | b4:12 r:4 |",            // in-to the mor-ning sky
};
const char* const LAST_CHORUS_LINE = "e4:4 a4:2 b4:2 c5:4 b4:4 | a4:12 r:4 |";
const char* const BRIDGE_LINES[] = {
    "r:4 f4:2 e4:2 d4:4 a4:2 g4:2 | e4:12 r:4 |",         // o-ver the slee-ping town
    "r:4 c4:2 c4:2 f4:4 e4:2 d4:2 | e4:12 r:4 |",         // a sig-nal in the air
    "r:4 d4:2 f4:2 a4:4 g4:2 f4:2 | e4:12 r:4 |",         // a me-lo-dy of light
    "r:4 c4:2 d4:2 e4:4 f4:2 e4:2 | g#4:12 r:4 |",        // is cal-ling ev-ery-where
};
const char* const CODA_LINE = "r:4 a4:4 g4:4 a4:4 | r:16 |";  // sing with me

// The lead's hook, over C and G.
const char* const HOOK = "e5:2 g5:2 a5:4 g5:2 e5:2 d5:4 | e5:6 d5:2 c5:4 b4:4 |";
const char* const SOLO =
    "a5:4 c6:4 b5:4 g5:4 | d5:4 g5:4 b5:6 a5:2 | c6:4 b5:2 a5:2 e5:8 | g5:4 e5:4 c5:8 |"
    " a5:4 c6:4 d6:4 c6:4 | b5:4 d6:4 g5:8 | g#5:4 b5:4 e6:8 | d6:4 b5:4 g#5:8 |";

std::vector<std::string> readLines(const char* path)
{
    std::ifstream in(path);
    if (!in)
        throw ScoreError(std::string("cannot read ") + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int marks(const std::string& text) { return int(std::count(text.begin(), text.end(), '!')); }

// Each sung note lets the reader on by one "!": a section must sing its text through whole.
void checkSung(const std::vector<std::string>& texts, uint8_t text, int notes, const char* section)
{
    if (text >= texts.size() || marks(texts[text]) == 0)
        throw ScoreError(std::string(section) + ": speech text " + std::to_string(text) + " has no syllables");
    if (notes == 0 || notes % marks(texts[text]) != 0)
        throw ScoreError(std::string(section) + " sings " + std::to_string(notes) + " notes to a text of " +
                         std::to_string(marks(texts[text])) + " syllables");
}

std::vector<uint8_t> compose(const std::vector<std::string>& texts)
{
    Song s;
    Score& sc = s.score;
    sc.tempo(0, MICROS_PER_QUARTER);
    sc.timeSignature(0, 4, 2);

    // Programs and starting levels.
    const std::pair<int, uint8_t> levels[] = {
        {KICK, 80}, {SNARE, 110}, {HAT, 46}, {CYMBAL, 32}, {TOM, 70}, {BASS, 110}, {PAD, 56}, {ARP, 0},
        {LEAD, 80}, {BELL, 36}, {RISER, 0}, {SHAKER, 70}, {STRINGS, 72}, {VOICE, 112},
    };
    for (auto [channel, level] : levels) {
        sc.program(channel, 0, channel == VOICE ? VOICE_PROGRAM : uint8_t(channel));
        sc.controller(channel, 0, CC_VOLUME, level);
        sc.controller(channel, 0, CC_BRIGHTNESS, 64);
    }
    sc.controller(VOICE, 0, CC_SPEECH, uint8_t(63 + FRAMES_PER_SPEECH_STEP));
    sc.controller(VOICE, 0, CC_FORMANTS, 64);

    const Touch voice{.velocity = 100, .gate = 1.0f};
    const Touch lead{.velocity = 96, .accent = 112, .gate = 0.92f};

    // Intro: the pad opens up over a rising sweep, the arpeggio fades in, the beat starts at bar 5.
    const std::string intro = "Am F C G Am F C G";
    s.pad(INTRO, intro);
    sc.ramp(PAD, bar(INTRO), bar(INTRO + 6), CC_BRIGHTNESS, 16, 64);
    s.arpeggio(ARP, INTRO, intro, "0123 1232 0123 1232", 84);
    sc.ramp(ARP, bar(INTRO), bar(INTRO + 4), CC_VOLUME, 0, 80);
    sc.note(RISER, bar(INTRO), 4 * TICKS_PER_BAR - TICKS_PER_STEP, 60, 100);
    sc.ramp(RISER, bar(INTRO), bar(INTRO + 4), CC_BRIGHTNESS, 0, 127);
    sc.ramp(RISER, bar(INTRO), bar(INTRO + 4), CC_VOLUME, 0, 90);
    s.drum(KICK, INTRO + 4, 4, "X.......x.......", KICK_KEY, "X.......X...X.X.");
    s.drum(HAT, INTRO + 4, 4, "..x...x...x...x.", HAT_KEY, "..x...x...xoxoxo");
    s.crash(INTRO + 4, 96);
    s.bass(INTRO + 4, "Am F C G", "X-------------x-", 96);
    sc.line(LEAD, bar(INTRO + 6), HOOK, lead);

    // Verse: four sung lines, each answered over C and G (by the lead after lines 2 and 4).
    const std::string verse = "Am F C G Am F C G Am F C G Am F C G";
    s.pad(VERSE, verse, 80);
    s.arpeggio(ARP, VERSE, verse, "0.12 .30. 12.3 .21.", 80);
    s.bass(VERSE, verse, "X-.x..O.x-.x.O.x");
    s.drum(KICK, VERSE, 16, "X.....x.X.......", KICK_KEY, "X.....x.X...X.X.");
    s.drum(SNARE, VERSE, 16, "....X..o....X..o", SNARE_KEY);
    s.drum(HAT, VERSE, 16, "x.x.x.xox.x.x.xo", HAT_KEY);
    s.drum(SHAKER, VERSE, 16, "..x...x...x...xo", SHAKER_KEY);
    sc.line(TOM, bar(VERSE + 15), "r:8 >e3:2 d3:2 b2:2 a2:2", {.velocity = 100, .accent = 120});
    s.crash(VERSE);
    sc.controller(VOICE, bar(VERSE) - TICKS_PER_QUARTER, CC_SPEECH, TEXT_VERSE);
    int before = sc.notesOn(VOICE);
    for (int i = 0; i < 4; ++i) {
        sc.line(VOICE, bar(VERSE + 4 * i), VERSE_LINES[i], voice);
        if (i % 2 == 1)
            sc.line(LEAD, bar(VERSE + 4 * i + 2), HOOK, {.velocity = 80, .accent = 96, .gate = 0.92f});
    }
    checkSung(texts, TEXT_VERSE, sc.notesOn(VOICE) - before, "the verse");

    // Chorus: the full kit, the chorus sung twice; a sweep leads into the interlude.
    const std::string chorus = CHORUS_UNIT + " " + CHORUS_UNIT;
    s.pad(CHORUS, chorus, 90);
    sc.controller(PAD, bar(CHORUS), CC_BRIGHTNESS, 80);
    s.arpeggio(ARP, CHORUS, chorus, "0123 4321 0123 4321", 86);
    s.bass(CHORUS, chorus, "X-x-O-x-x-x-O-F-");
    s.fullKit(CHORUS, 8);
    s.fullKit(CHORUS + 8, 8);
    sc.controller(VOICE, bar(CHORUS) - TICKS_PER_QUARTER, CC_SPEECH, TEXT_CHORUS);
    before = sc.notesOn(VOICE);
    for (int i = 0; i < 8; ++i)
        sc.line(VOICE, bar(CHORUS + 2 * i), CHORUS_LINES[i % 4], voice);
    checkSung(texts, TEXT_CHORUS, sc.notesOn(VOICE) - before, "the first chorus");
    sc.note(RISER, bar(CHORUS + 14), 2 * TICKS_PER_BAR - TICKS_PER_STEP, 60, 100);
    sc.ramp(RISER, bar(CHORUS + 14), bar(CHORUS + 16), CC_BRIGHTNESS, 20, 127);
    sc.ramp(RISER, bar(CHORUS + 14), bar(CHORUS + 16), CC_VOLUME, 30, 80);

    // Interlude: the lead's solo over the chorus chords, strings underneath.
    s.pad(INTERLUDE, CHORUS_UNIT, 88);
    s.pad(INTERLUDE, CHORUS_UNIT, 80, STRINGS, 1);
    s.arpeggio(ARP, INTERLUDE, CHORUS_UNIT, "0123 4321 0123 4321", 80);
    s.bass(INTERLUDE, CHORUS_UNIT, "X-x-O-x-x-x-O-F-");
    s.fullKit(INTERLUDE, 8);
    sc.line(LEAD, bar(INTERLUDE), SOLO, lead);
    sc.line(TOM, bar(INTERLUDE + 7), "r:8 >a3:2 g3:2 e3:2 >c3:2", {.velocity = 100, .accent = 120});

    // Bridge: no beat; bells, shaker and a darker pad under the second verse.
    const std::string bridge = "Dm Am F E Dm Am F E";
    s.pad(BRIDGE, bridge, 84);
    sc.controller(PAD, bar(BRIDGE), CC_BRIGHTNESS, 40);
    s.bass(BRIDGE, bridge, "X---------------", 84);
    s.arpeggio(BELL, BRIDGE, bridge, "7... ..6. ..5. ....", 92, 0, 2.0f);
    s.drum(SHAKER, BRIDGE, 8, "..x...x...x..xx.", SHAKER_KEY);
    s.crash(BRIDGE, 84);
    sc.controller(VOICE, bar(BRIDGE) - TICKS_PER_QUARTER, CC_SPEECH, TEXT_BRIDGE);
    before = sc.notesOn(VOICE);
    for (int i = 0; i < 4; ++i)
        sc.line(VOICE, bar(BRIDGE + 2 * i), BRIDGE_LINES[i], voice);
    checkSung(texts, TEXT_BRIDGE, sc.notesOn(VOICE) - before, "the bridge");

    // Build: the snare doubles its pace twice over a rising sweep and the opening pad.
    const std::string build = "F G E E";
    s.pad(BUILD, build, 90);
    sc.ramp(PAD, bar(BUILD), bar(BUILD + 4), CC_BRIGHTNESS, 40, 96);
    s.arpeggio(ARP, BUILD, build, "0123 4321 0123 4567", 84);
    s.bass(BUILD, build, "x-x-x-x-x-x-x-x-");
    s.drum(KICK, BUILD, 4, "X...X...X...X...", KICK_KEY, "X.X.X.X.X.X.XXXX");
    sc.steps(SNARE, bar(BUILD), "x...x...x...x... x.x.x.x.x.x.x.x. xxxxxxxxxxxxxxxx xxxxxxxxxxxx....", SNARE_KEY);
    sc.ramp(SNARE, bar(BUILD), bar(BUILD + 4) - TICKS_PER_QUARTER, CC_VOLUME, 50, 120);
    sc.controller(SNARE, bar(FINAL), CC_VOLUME, 110);
    sc.line(TOM, bar(BUILD + 3), "r:12 >e3:1 e3:1 c3:1 a2:1", {.velocity = 100, .accent = 120});
    sc.note(RISER, bar(BUILD), 4 * TICKS_PER_BAR - TICKS_PER_STEP, 60, 100);
    sc.ramp(RISER, bar(BUILD), bar(BUILD + 4), CC_BRIGHTNESS, 0, 127);
    sc.ramp(RISER, bar(BUILD), bar(BUILD + 4), CC_VOLUME, 20, 96);

    // Final chorus: everything, strings and bells on top; the last line comes home to A minor.
    const std::string final = CHORUS_UNIT + " F G Am C F G Am Am";
    s.pad(FINAL, final, 92);
    sc.controller(PAD, bar(FINAL), CC_BRIGHTNESS, 84);
    s.pad(FINAL, final, 84, STRINGS, 1);
    s.arpeggio(ARP, FINAL, final, "0123 4321 0123 4321", 86);
    s.arpeggio(BELL, FINAL, final, "7... ..6. ..5. 4...", 80, 0, 2.0f);
    s.bass(FINAL, final, "X-x-O-x-x-x-O-F-");
    s.fullKit(FINAL, 8);
    s.fullKit(FINAL + 8, 8);
    sc.controller(VOICE, bar(FINAL) - TICKS_PER_QUARTER, CC_SPEECH, TEXT_CHORUS);
    before = sc.notesOn(VOICE);
    for (int i = 0; i < 8; ++i)
        sc.line(VOICE, bar(FINAL + 2 * i), i == 7 ? LAST_CHORUS_LINE : CHORUS_LINES[i % 4], voice);
    checkSung(texts, TEXT_CHORUS, sc.notesOn(VOICE) - before, "the final chorus");
    sc.line(LEAD, bar(FINAL + 14), "a5:4 c6:4 b5:4 g5:4 | a5:16 |", lead);

    // Outro: the beat plays on for four bars, then thins out under a last "sing with me";
    // one held A minor ends the song.
    const std::string outro = "Am F C G Am F C G";
    s.pad(OUTRO, outro, 86);
    s.arpeggio(ARP, OUTRO, outro, "0123 1232 0123 1232", 84);
    sc.ramp(ARP, bar(OUTRO + 4), bar(LAST_CHORD), CC_VOLUME, 80, 20);
    sc.ramp(PAD, bar(OUTRO + 4), bar(LAST_CHORD), CC_BRIGHTNESS, 84, 40);
    s.bass(OUTRO, "Am F C G", "X-x-O-x-x-x-O-F-");
    s.bass(OUTRO + 4, "Am F C G", "X-------------x-", 90);
    s.drum(KICK, OUTRO, 4, "X...X...X...X...", KICK_KEY, "X...X...X.......");
    s.drum(HAT, OUTRO, 8, "x.x.x.x.x.x.x.x.", HAT_KEY);
    sc.ramp(HAT, bar(OUTRO + 4), bar(LAST_CHORD), CC_VOLUME, 46, 16);
    s.drum(SNARE, OUTRO, 4, "....X.......X...", SNARE_KEY);
    s.drum(SHAKER, OUTRO + 4, 4, "..x...x...x...x.", SHAKER_KEY);
    s.crash(OUTRO);
    sc.line(LEAD, bar(OUTRO + 2), HOOK, lead);
    sc.controller(VOICE, bar(OUTRO + 4) - TICKS_PER_QUARTER, CC_SPEECH, TEXT_CODA);
    before = sc.notesOn(VOICE);
    sc.line(VOICE, bar(OUTRO + 4), CODA_LINE, voice);
    sc.line(VOICE, bar(OUTRO + 6), CODA_LINE, voice);
    checkSung(texts, TEXT_CODA, sc.notesOn(VOICE) - before, "the outro");
    for (int key : CHORDS.at("Am").pad) {
        sc.note(PAD, bar(LAST_CHORD), 2 * TICKS_PER_BAR, key, 90);
        sc.note(STRINGS, bar(LAST_CHORD), 2 * TICKS_PER_BAR, key + 12, 80);
    }
    sc.note(BASS, bar(LAST_CHORD), 2 * TICKS_PER_BAR - TICKS_PER_QUARTER, CHORDS.at("Am").bass, 100);
    sc.note(BELL, bar(LAST_CHORD), TICKS_PER_BAR, 81, 90);
    sc.note(KICK, bar(LAST_CHORD), TICKS_PER_STEP, KICK_KEY, 118);
    s.crash(LAST_CHORD);
    // The song lasts until its last event: this one lets the reverb ring out.
    sc.controller(PAD, bar(END), CC_BRIGHTNESS, 40);

    return sc.midiFile(bar(END));
}

} // namespace

}  // namespace tallisk

using namespace tallisk;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: silver_sky_score OUTPUT.mid SPEECH-TEXTS.txt\n");
        return 2;
    }
    try {
        const std::vector<uint8_t> midi = compose(readLines(argv[2]));
        // Written aside and renamed, so that an interrupted build leaves no half file.
        const std::string temporary = std::string(argv[1]) + ".part";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(midi.data()), std::streamsize(midi.size()));
        out.close();
        if (!out || std::rename(temporary.c_str(), argv[1]) != 0) {
            std::remove(temporary.c_str());
            std::fprintf(stderr, "silver_sky_score: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const ScoreError& e) {
        std::fprintf(stderr, "silver_sky_score: %s\n", e.what());
        return 1;
    }
    return 0;
}
