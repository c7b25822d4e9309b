// General MIDI files as other programs write them: the built-in bank plays them at pitch,
// the drums of channel 10 become a kit on free channels, and the controllers that such files
// lean on (pedal, pan, volume and expression, bend range) are heard, not dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/DrumSplitter.h"
#include "compiler/GmBank.h"
#include "compiler/GmProgramMap.h"
#include "compiler/LoudnessGuard.h"
#include "compiler/MidiFile.h"
#include "compiler/PatchBank.h"
#include "compiler/SongCompiler.h"
#include "compiler/SongDecompiler.h"
#include "player/SongLoader.h"
#include "player/SongPlayer.h"
#include "player/StreamDecoder.h"
#include "tests/synth/TestPatches.h"

using namespace tallisk;

namespace {

using Events = std::vector<MidiEvent>;
constexpr uint16_t PPQ = 480;  // at the default 120 bpm a tick is 1/960 s

MidiEvent on(uint32_t tick, int channel, int key, int velocity = 100)
{
    return channelEvent(tick, uint8_t(0x90 | (channel - 1)), uint8_t(key), uint8_t(velocity));
}
MidiEvent off(uint32_t tick, int channel, int key) { return channelEvent(tick, uint8_t(0x80 | (channel - 1)), uint8_t(key), 0); }
MidiEvent cc(uint32_t tick, int channel, int number, int value)
{
    return channelEvent(tick, uint8_t(0xB0 | (channel - 1)), uint8_t(number), uint8_t(value));
}
MidiEvent program(uint32_t tick, int channel, int p) { return channelEvent(tick, uint8_t(0xC0 | (channel - 1)), uint8_t(p)); }
MidiEvent bend(uint32_t tick, int channel, int value)
{
    return channelEvent(tick, uint8_t(0xE0 | (channel - 1)), uint8_t(value & 127), uint8_t(value >> 7));
}

// A built General MIDI song counts its ticks in control frames of 128 samples.
uint32_t controlFrameOf(uint32_t tick) { return uint32_t(std::lround(tick / 960.0 * DEFAULT_SAMPLE_RATE / 128)); }

// One track per list; each is sorted by tick and ended at the last tick.
MidiFile midiOf(std::vector<Events> tracks)
{
    MidiFile midi;
    midi.ticksPerQuarter = PPQ;
    uint32_t end = 0;
    for (const Events& t : tracks)
        for (const MidiEvent& e : t)
            end = std::max(end, e.tick);
    for (Events& t : tracks) {
        std::stable_sort(t.begin(), t.end(), [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
        t.push_back(metaEvent(end, META_END_OF_TRACK, {}));
        midi.tracks.push_back(MidiTrack{0, t});
    }
    return midi;
}

CompileOptions gmOptions(bool fixedGain = true)
{
    CompileOptions o;
    o.strict = false;
    o.generalMidi = &generalMidiBank();
    o.drumKit = &generalMidiDrumKit();
    // Level comparisons need the master gain to stay put.
    o.gainGiven = fixedGain;
    o.gainDb = 0;
    return o;
}

CompiledSong build(const MidiFile& midi, const CompileOptions& options = gmOptions(),
                    const PatchBank* bank = nullptr, const std::vector<std::string>& texts = {})
{
    CompiledSong r;
    std::string error;
    EXPECT_TRUE(compileSong(midi, "song.mid", bank, "bank.toml", texts, "texts.txt", options, r, error)) << error;
    return r;
}

SongImage load(const CompiledSong& r)
{
    SongImage song;
    EXPECT_TRUE(loadSongImage(r.image.data(), r.image.size(), DEFAULT_SAMPLE_RATE, song).ok);
    return song;
}

// The rendered song, and each channel's strip output mixed to mono.
struct Render {
    std::vector<float> stereo;
    std::vector<std::vector<float>> channels = std::vector<std::vector<float>>(16);

    static void tap(void* context, int channel, const float* buffer, int count)
    {
        auto& self = *static_cast<Render*>(context);
        if (channel >= 16)
            return;
        auto& out = self.channels[size_t(channel)];
        // Frames in which a channel is silent get no call: pad to where the master stands.
        out.resize(self.stereo.size() / 2, 0.0f);
        for (int i = 0; i < count; ++i)
            out.push_back(buffer[2 * i] + buffer[2 * i + 1]);
    }
};

Render render(const CompiledSong& r, double tailSeconds = 0.5)
{
    Render out;
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    EXPECT_TRUE(player->open(r.image.data(), DEFAULT_SAMPLE_RATE, error)) << error;
    player->synth.setTaps(nullptr, Render::tap, &out);
    player->play(0);
    const uint64_t frames = player->lengthFrames + uint64_t(tailSeconds * DEFAULT_SAMPLE_RATE);
    std::vector<float> block(2 * 128);
    for (uint64_t done = 0; done < frames; done += 128) {
        if (done < player->lengthFrames)
            player->render(block.data(), 128, 0);
        else
            player->synth.render(block.data(), 128, nullptr, 0);
        out.stereo.insert(out.stereo.end(), block.begin(), block.end());
    }
    for (auto& c : out.channels)
        c.resize(out.stereo.size() / 2, 0.0f);
    return out;
}

std::vector<float> mono(const std::vector<float>& stereo)
{
    std::vector<float> m(stereo.size() / 2);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = stereo[2 * i] + stereo[2 * i + 1];
    return m;
}

// Power of `x` at `f` Hz over a Hann-windowed stretch.
double powerAt(const std::vector<float>& x, size_t from, size_t count, double f)
{
    const double w = 2 * M_PI * f / DEFAULT_SAMPLE_RATE;
    double re = 0, im = 0;
    for (size_t i = 0; i < count; ++i) {
        const double h = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(count));
        re += h * x[from + i] * std::cos(w * double(i));
        im += h * x[from + i] * std::sin(w * double(i));
    }
    return re * re + im * im;
}

// The strongest frequency between lo and hi, to a twentieth of a hertz.
double peakFrequency(const std::vector<float>& x, size_t from, size_t count, double lo, double hi)
{
    double best = lo, bestPower = -1;
    for (double step : {1.0, 0.05}) {
        const double a = step == 1.0 ? lo : best - 1.0, b = step == 1.0 ? hi : best + 1.0;
        for (double f = a; f <= b; f += step) {
            const double p = powerAt(x, from, count, f);
            if (p > bestPower) {
                bestPower = p;
                best = f;
            }
        }
    }
    return best;
}

double rms(const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count && i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(count));
}

// The spectral centroid of a stretch, from a plain DFT.
double centroid(const std::vector<float>& x, size_t from, size_t count)
{
    double weighted = 0, total = 0;
    for (size_t k = 1; k < count / 2; k += 2) {
        const double f = double(k) * DEFAULT_SAMPLE_RATE / double(count);
        const double p = powerAt(x, from, count, f);
        weighted += f * p;
        total += p;
    }
    return total > 0 ? weighted / total : 0;
}

// (tick, note, velocity) of a channel's note stream.
std::vector<std::tuple<uint32_t, int, int>> notesOf(const SongImage& song, int channel)
{
    std::vector<std::tuple<uint32_t, int, int>> out;
    const EventStream& s = song.channels[size_t(channel)].notes;
    StreamDecoder at;
    at.rewind(s);
    while (at.pending(s)) {
        const uint32_t tick = at.tick;
        at.take(s, 2);
        out.emplace_back(tick, at.values[0], at.values[1]);
    }
    return out;
}

std::vector<int> channelsWithNotes(const SongImage& song)
{
    std::vector<int> out;
    for (int c = 0; c < 16; ++c)
        if (song.channels[size_t(c)].notes.count > 0)
            out.push_back(c);
    return out;
}

const size_t SECOND = DEFAULT_SAMPLE_RATE;

TEST(GeneralMidi, EveryFamilyPlaysNote69At440Hz)
{
    // One program of each kind of sound whose pitch one hears plainly.
    for (int p : {0, 4, 6, 16, 24, 32, 40, 48, 56, 65, 71, 73, 80, 81}) {
        SCOPED_TRACE("program " + std::to_string(p));
        const CompiledSong r = build(midiOf({{program(0, 1, p), on(0, 1, 69, 100), off(1920, 1, 69)}}));
        const Render out = render(r);
        const double f = peakFrequency(mono(out.stereo), SECOND / 10, SECOND / 2, 400, 480);
        EXPECT_NEAR(f, 440.0, 440.0 * 0.005);
    }
}

TEST(GeneralMidi, VelocityIsHeard)
{
    const CompiledSong r = build(midiOf({{on(0, 1, 60, 40), off(480, 1, 60), on(960, 1, 60, 120), off(1440, 1, 60)}}));
    const std::vector<float> x = mono(render(r).stereo);
    const double soft = rms(x, 0, SECOND / 4), loud = rms(x, SECOND, SECOND / 4);
    EXPECT_GT(20 * std::log10(loud / soft), 6.0);
}

TEST(GeneralMidi, ChannelTenDrumsBecomeAKitOnFreeChannels)
{
    // Kick, snare and closed hat, with a piano on channel 1.
    const CompiledSong r = build(midiOf({{on(0, 1, 60), off(1920, 1, 60)},
                                          {on(0, 10, 36), off(240, 10, 36), on(960, 10, 38), off(1200, 10, 38),
                                           on(1920, 10, 42), off(2160, 10, 42)}}));
    const SongImage song = load(r);
    const std::vector<int> channels = channelsWithNotes(song);
    ASSERT_EQ(channels.size(), 4u);
    EXPECT_EQ(channels[0], 0);
    const Render out = render(r);
    // Each drum sounds on a channel of its own, the kick on channel 10 itself.
    std::vector<double> centroids;
    const size_t hits[3] = {0, SECOND, 2 * SECOND};
    std::set<int> used;
    for (size_t h = 0; h < 3; ++h) {
        int loudest = -1;
        double level = 0;
        for (int c = 1; c < 16; ++c) {
            const double l = rms(out.channels[size_t(c)], hits[h], SECOND / 8);
            if (l > level) {
                level = l;
                loudest = c;
            }
        }
        ASSERT_GE(loudest, 1);
        used.insert(loudest);
        centroids.push_back(centroid(out.channels[size_t(loudest)], hits[h], 2048));
    }
    EXPECT_EQ(used.size(), 3u);
    EXPECT_TRUE(used.count(9));
    // Kick below snare below hat, each well apart.
    EXPECT_GT(centroids[1], 2 * centroids[0]);
    EXPECT_GT(centroids[2], 1.5 * centroids[1]);
    // The piano keeps program 0 of the bank; the drums have programs of their own.
    EXPECT_EQ(r.map.back().find("image program 3: the drum kit"), 0u) << r.map.back();
}

TEST(GeneralMidi, DrumGroupsMergeInTheirOrderWhenChannelsRunShort)
{
    std::array<bool, DRUM_GROUPS> all;
    all.fill(true);
    struct Case {
        std::vector<int> free;
        std::vector<int> channels;  // per group
    };
    const Case cases[] = {
        {{9, 11, 12, 13, 14, 15, 4, 5}, {9, 11, 12, 13, 14, 15, 4, 5}},
        // Bells join the hand drums, shakers the hats, then hand drums the toms.
        {{9, 11, 12, 13, 14}, {9, 11, 12, 13, 14, 13, 12, 13}},
        {{9, 11}, {9, 11, 11, 11, 11, 11, 11, 11}},
        {{9}, {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        const DrumPlan plan = planDrums(all, c.free);
        EXPECT_EQ(std::vector<int>(plan.channel.begin(), plan.channel.end()), c.channels);
        EXPECT_EQ(plan.merges.size(), size_t(DRUM_GROUPS) - std::min<size_t>(c.free.size(), DRUM_GROUPS));
    }
    // With only shakers and bells used and one channel, the bells fall to the first group that keeps one.
    std::array<bool, DRUM_GROUPS> two{};
    two[DRUM_SHAKERS] = two[DRUM_BELLS] = true;
    const DrumPlan plan = planDrums(two, {9});
    EXPECT_EQ(plan.channel[DRUM_SHAKERS], 9);
    EXPECT_EQ(plan.channel[DRUM_BELLS], 9);
    EXPECT_EQ(plan.merges, std::vector<std::string>{"bells and whistles share MIDI channel 10 with shakers"});

    // Every key of the kit has a group, and keys within a group are sent as different notes.
    std::set<std::pair<int, int>> sent;
    for (int k = FIRST_DRUM_KEY; k <= LAST_DRUM_KEY; ++k) {
        const DrumKey key = drumKey(k);
        EXPECT_NE(key.group, NO_DRUM_GROUP) << k;
        EXPECT_TRUE(sent.insert({key.group, key.note}).second) << k;
    }
    EXPECT_EQ(drumKey(26).group, NO_DRUM_GROUP);
    EXPECT_EQ(drumKey(88).group, NO_DRUM_GROUP);
}

// A drum key struck alone at velocity 100 and released after a quarter note: its loudest
// 10 ms in dB, and the seconds from there until a 10 ms stretch is 20 dB below it.
std::pair<double, double> drumHit(int key)
{
    const Render out = render(build(midiOf({{on(0, 10, key), off(480, 10, key)}})), 1.5);
    const std::vector<float> x = mono(out.stereo);
    const size_t window = DEFAULT_SAMPLE_RATE / 100, step = window / 4;
    std::vector<double> levels;
    for (size_t at = 0; at + window <= x.size(); at += step)
        levels.push_back(20 * std::log10(std::max(rms(x, at, window), 1e-12)));
    const size_t top = size_t(std::max_element(levels.begin(), levels.end()) - levels.begin());
    size_t fall = top;
    while (fall < levels.size() && levels[fall] > levels[top] - 20)
        ++fall;
    return {levels[top], double((fall - top) * step) / DEFAULT_SAMPLE_RATE};
}

TEST(GeneralMidi, TheKitsHatsSitUnderTheKickAndItsHandDrumsAreShort)
{
    struct Case {
        int key;
        double maxDbToKick;  // at the same velocity
        double minFall, maxFall;
    };
    const Case cases[] = {
        {42, -6, 0, 1},      {44, -6, 0, 1},      {46, -6, 0.3, 2},  // closed, pedal and open hat
        {60, 6, 0, 0.08},    {61, 6, 0, 0.08},    {62, 6, 0, 0.08},  // bongos, mute conga
        {63, 6, 0, 0.08},    {64, 6, 0, 0.08},    {65, 6, 0, 0.08},  // congas, high timbale
        {66, 6, 0, 0.08},    {75, 6, 0, 0.08},    {76, 6, 0, 0.08},  // low timbale, claves, wood block
        {77, 6, 0, 0.08},
    };
    const double kick = drumHit(36).first;
    for (const Case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        const auto [level, fall] = drumHit(c.key);
        EXPECT_LE(level - kick, c.maxDbToKick);
        EXPECT_GE(fall, c.minFall);
        EXPECT_LE(fall, c.maxFall);
    }
}

TEST(GeneralMidi, SustainPedalLengthensNotesAndAStruckKeyRetriggers)
{
    // Key 60 released under the pedal sounds on to the pedal's release; key 64, struck again
    // while the pedal holds it, ends and starts at the second strike.
    const CompiledSong r = build(midiOf({{cc(0, 1, 64, 127), on(0, 1, 60, 127), off(100, 1, 60), on(0, 1, 64, 127),
                                           off(50, 1, 64), on(200, 1, 64, 127), off(250, 1, 64), cc(400, 1, 64, 0),
                                           on(500, 1, 67, 127), off(600, 1, 67)}}));
    using N = std::tuple<uint32_t, int, int>;
    const auto f = controlFrameOf;
    EXPECT_EQ(notesOf(load(r), 0), (std::vector<N>{{0, 60, 127}, {0, 64, 127}, {f(200), 64, 0}, {f(200), 64, 127},
                                                   {f(400), 60, 0}, {f(400), 64, 0}, {f(500), 67, 127},
                                                   {f(600), 67, 0}}));
}

TEST(GeneralMidi, PanVolumeAndExpressionReachTheChannel)
{
    struct Case {
        const char* name;
        Events setup;
        double leftMinusRightDb;  // of the rendered note, within 3 dB; NAN when not checked
        double levelDb;           // against the plain note, within 1 dB
    };
    const Case cases[] = {
        {"plain", {}, 0, 0},
        {"pan left", {cc(0, 1, 10, 0)}, 40, NAN},
        {"pan right", {cc(0, 1, 10, 127)}, -20, NAN},
        // General MIDI's curves: 40 log10 of each, against the default volume of 100.
        {"volume halved", {cc(0, 1, 7, 50)}, NAN, 40 * std::log10(50.0 / 100.0)},
        {"expression halved", {cc(0, 1, 11, 64)}, NAN, 40 * std::log10(64.0 / 127.0)},
        {"both", {cc(0, 1, 7, 50), cc(0, 1, 11, 64)}, NAN, 40 * std::log10(50.0 / 100.0 * 64.0 / 127.0)},
    };
    double plain = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without reverb, which is not symmetric.
        Events track = c.setup;
        track.insert(track.end(), {cc(0, 1, 91, 0), program(0, 1, 80), on(0, 1, 69), off(960, 1, 69)});
        const Render out = render(build(midiOf({track})));
        double left = 0, right = 0;
        for (size_t i = 0; i < SECOND / 2; ++i) {
            left += double(out.stereo[2 * i]) * out.stereo[2 * i];
            right += double(out.stereo[2 * i + 1]) * out.stereo[2 * i + 1];
        }
        const double level = std::sqrt(left + right);
        if (c.name == std::string("plain"))
            plain = level;
        if (!std::isnan(c.leftMinusRightDb)) {
            const double balance = 10 * std::log10(std::max(left, 1e-20) / std::max(right, 1e-20));
            if (c.leftMinusRightDb == 0) {
                EXPECT_NEAR(balance, 0, 1.0);
            } else {
                EXPECT_GT(balance * (c.leftMinusRightDb > 0 ? 1 : -1), std::fabs(c.leftMinusRightDb));
            }
        }
        if (!std::isnan(c.levelDb)) {
            EXPECT_NEAR(20 * std::log10(level / plain), c.levelDb, 1.0);
        }
    }
}

TEST(GeneralMidi, BendsFollowTheBendRange)
{
    struct Case {
        const char* name;
        int rangeSemitones;  // 0: not set, the default of 2
        int bendValue;
        double semitones;
    };
    const Case cases[] = {
        {"centre", 0, 8192, 0},
        {"half up, default range", 0, 12288, 1},
        {"half down, default range", 0, 4096, -1},
        {"half up, range 12", 12, 12288, 6},
        {"half down, range 24", 24, 4096, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events track;
        if (c.rangeSemitones != 0)
            track = {cc(0, 1, 101, 0), cc(0, 1, 100, 0), cc(0, 1, 6, c.rangeSemitones), cc(0, 1, 38, 0)};
        track.insert(track.end(), {program(0, 1, 80), bend(0, 1, c.bendValue), on(0, 1, 69), off(960, 1, 69)});
        const Render out = render(build(midiOf({track})));
        const double expected = 440.0 * std::pow(2.0, c.semitones / 12.0);
        const double f =
            peakFrequency(mono(out.stereo), SECOND / 10, SECOND / 2, expected * 0.9, expected * 1.1);
        EXPECT_NEAR(f, expected, expected * 0.005);
    }
}

TEST(GeneralMidi, ChannelSixteenMovesUnlessItSings)
{
    const MidiFile midi = midiOf({{on(0, 1, 60), off(480, 1, 60)}, {on(0, 16, 67), off(480, 16, 67)}});
    const CompiledSong moved = build(midi);
    EXPECT_EQ(channelsWithNotes(load(moved)), (std::vector<int>{0, 1}));
    ASSERT_FALSE(moved.warnings.empty());
    EXPECT_EQ(moved.warnings[0], "song.mid: MIDI channel 16 sings only with speech texts, and none are given: its "
                                 "notes move to MIDI channel 2");
    const CompiledSong sung = build(midi, gmOptions(), nullptr, {"!l ah"});
    EXPECT_EQ(channelsWithNotes(load(sung)), (std::vector<int>{0, 15}));
}

TEST(GeneralMidi, ASungSongKeepsItsDrumKitAndControllers)
{
    // A kick and a snare on channel 10, the pan pedal on channel 1, and a singer.
    const MidiFile midi = midiOf({{cc(0, 1, 10, 0), on(0, 1, 60), off(480, 1, 60)},
                                  {on(0, 10, 36), off(240, 10, 36), on(240, 10, 38), off(480, 10, 38)},
                                  {on(0, 16, 67), off(480, 16, 67)}});
    const CompiledSong sung = build(midi, gmOptions(), nullptr, {"!l ah"});
    const SongImage song = load(sung);
    EXPECT_EQ(song.speechTextCount, 1);
    EXPECT_EQ(channelsWithNotes(song), (std::vector<int>{0, 1, 9, 15}));
    EXPECT_NE(std::find(sung.map.begin(), sung.map.end(), "MIDI channel 10 snares, claps and sticks play on MIDI channel 2"),
              sung.map.end());
    for (const std::string& w : sung.warnings)
        EXPECT_EQ(w.find("controller 10 dropped"), std::string::npos) << w;
}

TEST(GeneralMidi, LoudnessGuardKeepsTheTruePeakUnderMinusOneDb)
{
    // Full chords on four loud parts: far over full scale at unity gain.
    Events loud, quiet;
    for (int ch : {1, 2, 3, 4})
        for (int k = 0; k < 6; ++k) {
            loud.push_back(program(0, ch, 30 + ch));
            loud.push_back(on(0, ch, 48 + 5 * k + ch, 127));
            loud.push_back(off(1920, ch, 48 + 5 * k + ch));
        }
    quiet = {on(0, 1, 60, 90), off(960, 1, 60)};
    const double ceiling = std::pow(10.0, TRUE_PEAK_CEILING_DB / 20.0);
    for (const Events& e : {loud, quiet}) {
        const CompiledSong r = build(midiOf({e}), gmOptions(false));
        const std::vector<float> x = render(r, GUARD_TAIL_SECONDS).stereo;
        TruePeakMeter meter;
        meter.add(x.data(), x.size() / 2);
        EXPECT_LE(meter.result().truePeak, ceiling);
        EXPECT_EQ(meter.result().clamped, 0u);
        // Not far below it either: the guard sets the gain, it does not only cut.
        EXPECT_GT(meter.result().truePeak, ceiling * std::pow(10.0, -1.0 / 20.0)) << r.masterGainDb;
        EXPECT_LE(r.truePeakDb, TRUE_PEAK_CEILING_DB);
    }
    // A gain the user gives stands, and what it clamps is reported.
    CompileOptions given = gmOptions();
    given.gainDb = 12;
    const CompiledSong r = build(midiOf({loud}), given);
    EXPECT_NEAR(r.masterGainDb, 12, 0.2);
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_NE(r.warnings.back().find("samples clamp"), std::string::npos) << r.warnings.back();
}

TEST(GeneralMidi, TheTruePeakMeterFindsPeaksBetweenSamples)
{
    // A sine at a quarter of the rate, sampled 45 degrees off its crests: samples at 0.707.
    std::vector<float> x;
    for (int i = 0; i < 4000; ++i) {
        const float s = float(std::sin(M_PI / 2 * i + M_PI / 4));
        x.insert(x.end(), {s, 0.5f * s});
    }
    TruePeakMeter meter;
    meter.add(x.data(), x.size() / 2);
    EXPECT_NEAR(meter.result().samplePeak, 0.7071, 1e-3);
    EXPECT_NEAR(meter.result().truePeak, 1.0, 0.02);
}

TEST(GeneralMidi, ABankOverridesTheProgramsItNames)
{
    PatchBank user;
    std::vector<uint8_t> noise = initPatch(), pulse = initPatch();
    setPatch(noise, {{"osc1.mode", OSC_NOISE}});
    setPatch(pulse, {{"osc1.mode", OSC_PULSE}});
    user.patches = {BankPatch{0, "mine", noise}, BankPatch{33, "also mine", pulse}};
    const MidiFile midi = midiOf({{program(0, 1, 0), on(0, 1, 60), off(480, 1, 60)},
                                  {program(0, 2, 33), on(0, 2, 40), off(480, 2, 40)},
                                  {program(0, 3, 40), on(0, 3, 67), off(480, 3, 67)}});
    const CompiledSong r = build(midi, gmOptions(), &user);
    const SongImage song = load(r);
    bool vibrato = false;
    const std::vector<uint8_t> expected[] = {
        realisePatch(noise, {false, 0, 2}, vibrato),
        realisePatch(pulse, {false, 33, 2}, vibrato),
        realisePatch(generalMidiBank().patches[40].bytes, {false, 40, 2}, vibrato),
    };
    ASSERT_EQ(song.patchCount(), 3u);
    for (uint32_t p = 0; p < 3; ++p) {
        const Patch patch = song.patches().patch(p);
        EXPECT_EQ(std::vector<uint8_t>(patch.bytes, patch.bytes + patch.size()), expected[p]) << p;
    }
    EXPECT_EQ(r.map[r.map.size() - 3], "image program 0: bank.toml program 0 (mine), bends up to 2 semitones");

    // Strict, the bank must hold every program, as before.
    CompileOptions strict = gmOptions();
    strict.strict = true;
    CompiledSong refused;
    std::string error;
    EXPECT_FALSE(compileSong(midi, "song.mid", &user, "bank.toml", {}, "", strict, refused, error));
    EXPECT_NE(error.find("program change to 40 on channel 3, but bank.toml holds programs 0 to 33"),
              std::string::npos)
        << error;
}

TEST(GeneralMidi, WhatCannotBeCarriedIsOneWarningPerKind)
{
    Events e = {on(0, 1, 60), off(960, 1, 60), cc(0, 1, 0, 1), cc(0, 1, 32, 0), channelEvent(10, 0xD0, 40)};
    for (uint32_t t = 0; t < 5; ++t)
        e.push_back(cc(t * 10, 1, 74, int(t)));
    const CompiledSong r = build(midiOf({e}));
    EXPECT_EQ(r.warnings, (std::vector<std::string>{
                              "song.mid: bank selects (the General MIDI bank is the only one) dropped (2 events, the "
                              "first at track 0, tick 0 (byte 0))",
                              "song.mid: controller 74 dropped (5 events, the first at track 0, tick 0 (byte 0))",
                              "song.mid: channel pressure dropped (1 event, the first at track 0, tick 10 (byte 0))"}));
}

TEST(GeneralMidi, ExportedImagesRebuildWithTheirBank)
{
    const MidiFile midi = midiOf({{program(0, 1, 0), cc(0, 1, 64, 127), on(0, 1, 60), off(100, 1, 60), cc(0, 1, 10, 20),
                                   bend(200, 1, 9000), cc(300, 1, 64, 0)},
                                  {on(0, 10, 36), off(10, 10, 36), on(100, 10, 42), off(110, 10, 42)}});
    const CompiledSong r = build(midi, gmOptions(false));
    const SongImage song = load(r);
    const Decompiled parts = decompileSong(song, r.image);
    EXPECT_EQ(parts.roundTrip, "");
    MidiFile again;
    MidiReadNotes read;
    std::string error;
    ASSERT_TRUE(readMidiFile(parts.midiFile.data(), parts.midiFile.size(), again, read, error)) << error;
    EXPECT_TRUE(isExportedMidi(again));
    EXPECT_FALSE(isExportedMidi(midi));
    PatchBank bank;
    ASSERT_TRUE(readPatchBank(parts.bankText, "out.toml", bank, error)) << error;
    // The exported file says what it is, so a plain build takes its events as they are.
    CompiledSong plain, alone;
    ASSERT_TRUE(compileSong(again, "out.mid", &bank, "out.toml", {}, "", gmOptions(false), plain, error)) << error;
    EXPECT_EQ(plain.image, r.image);
    EXPECT_FALSE(compileSong(again, "out.mid", nullptr, "", {}, "", gmOptions(false), alone, error));
    EXPECT_EQ(error, "out.mid was written by export-midi: build it with --patches and the bank that patches "
                           "wrote from the same image");
}

TEST(GeneralMidi, TheBuiltInBanksAreWhole)
{
    const PatchBank& gm = generalMidiBank();
    ASSERT_EQ(gm.patches.size(), 128u);
    std::set<std::string> names;
    for (size_t p = 0; p < gm.patches.size(); ++p) {
        EXPECT_EQ(gm.patches[p].program, int(p));
        names.insert(gm.patches[p].name);
    }
    EXPECT_EQ(names.size(), 128u);
    ASSERT_EQ(generalMidiDrumKit().patches.size(), size_t(DRUM_GROUPS));
    for (int g = 0; g < DRUM_GROUPS; ++g)
        EXPECT_EQ(generalMidiDrumKit().patches[size_t(g)].name, drumGroupName(g));
}

} // namespace

namespace {

TEST(GeneralMidi, AProgramChangeAtTheTickOfANoteStillPlaysIt)
{
    // The note's track comes first, so its channel opens with program 0 before the change to
    // 40 arrives at the same tick: the tick keeps one program, the last.
    const CompiledSong r = build(midiOf({{on(0, 1, 60), off(960, 1, 60)}, {program(0, 1, 40)}}));
    const SongImage song = load(r);
    ASSERT_EQ(song.channels[0].programs.count, 1u);
    EXPECT_EQ(song.channels[0].programs.field(3, 0), 1);
    EXPECT_EQ(r.map.back(), "image program 1: General MIDI program 40 (violin), bends up to 2 semitones");
    EXPECT_GT(rms(mono(render(r).stereo), SECOND / 2, SECOND / 4), 0.001);
}

} // namespace

namespace {

TEST(GeneralMidi, EveryProgramIsAboutAsLoudAsTheOthersAndFollowsVelocity)
{
    // A held chord at velocity 100, and the same chord at 40 on a second channel a second later.
    std::vector<double> levels, softer;
    for (int p = 0; p < MAX_PROGRAMS; ++p) {
        Events loud = {program(0, 1, p)}, soft = {program(0, 2, p)};
        for (int key : {60, 64, 67}) {
            loud.insert(loud.end(), {on(0, 1, key, 100), off(1440, 1, key)});
            soft.insert(soft.end(), {on(2880, 2, key, 40), off(4320, 2, key)});
        }
        const Render out = render(build(midiOf({loud, soft})));
        levels.push_back(20 * std::log10(rms(mono(out.stereo), 0, SECOND)));
        softer.push_back(levels.back() - 20 * std::log10(rms(mono(out.stereo), 3 * SECOND, SECOND)));
    }
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (int p = 0; p < MAX_PROGRAMS; ++p) {
        EXPECT_NEAR(levels[size_t(p)], median, 3.0) << "program " << p;
        EXPECT_GT(softer[size_t(p)], 4.0) << "program " << p;
    }
}

} // namespace

namespace {

TEST(GeneralMidi, ModulationReverbAndChorusReachTheirPaths)
{
    // Program 80, held from 0 to 1 s; then 1.5 s of tail.
    auto play = [](Events setup) {
        setup.insert(setup.end(), {program(0, 1, 80), on(0, 1, 69), off(960, 1, 69)});
        return render(build(midiOf({setup})), 1.5);
    };
    // Modulation: the pitch wanders around 440 Hz with the wheel up, and holds without it.
    auto wander = [](const Render& out) {
        const std::vector<float> x = mono(out.stereo);
        double lo = 1e9, hi = 0;
        for (size_t at = SECOND / 4; at + 4096 < SECOND; at += 1024) {
            const double f = peakFrequency(x, at, 4096, 420, 460);
            lo = std::min(lo, f);
            hi = std::max(hi, f);
        }
        return hi - lo;
    };
    const double still = wander(play({})), vibrato = wander(play({cc(0, 1, 1, 127)}));
    EXPECT_LT(still, 4.0);
    EXPECT_GT(vibrato, 4 * still) << still;

    // Reverb: what is left half a second after the release.
    const size_t tail = SECOND + SECOND / 2;
    const double dry = rms(mono(play({cc(0, 1, 91, 0)}).stereo), tail, SECOND / 4);
    const double wet = rms(mono(play({cc(0, 1, 91, 127)}).stereo), tail, SECOND / 4);
    EXPECT_GT(wet, 10 * std::max(dry, 1e-6));

    // Chorus: the difference of the two sides while the note sounds, the reverb off.
    auto side = [](const Render& out) {
        double s = 0;
        for (size_t i = SECOND / 4; i < SECOND; ++i) {
            const double d = double(out.stereo[2 * i]) - out.stereo[2 * i + 1];
            s += d * d;
        }
        return std::sqrt(s);
    };
    const double plain = side(play({cc(0, 1, 91, 0)}));
    const double chorus = side(play({cc(0, 1, 91, 0), cc(0, 1, 93, 127)}));
    EXPECT_GT(chorus, 10 * std::max(plain, 1e-6));
}

} // namespace

namespace {

TEST(GeneralMidi, ADrumKeyThatIsOnlyReleasedIsLeftOut)
{
    const CompiledSong r = build(midiOf({{off(0, 10, 38), on(10, 10, 36), off(20, 10, 36), off(30, 10, 51)}}));
    EXPECT_EQ(channelsWithNotes(load(r)), std::vector<int>{9});
}

} // namespace

namespace {

TEST(GeneralMidi, ControllersOutliveAProgramChange)
{
    // The synthesizer forgets controllers 1 to 6 at a program change: pan and bend are sent
    // again, so the second note is still hard right and a semitone up.
    const CompiledSong r = build(midiOf({{cc(0, 1, 10, 127), cc(0, 1, 91, 0), bend(0, 1, 12288), program(0, 1, 80),
                                           on(0, 1, 69), off(480, 1, 69), program(960, 1, 81), on(960, 1, 69),
                                           off(1920, 1, 69)}}));
    const Render out = render(r);
    double left = 0, right = 0;
    for (size_t i = SECOND + SECOND / 10; i < SECOND + SECOND / 2; ++i) {
        left += double(out.stereo[2 * i]) * out.stereo[2 * i];
        right += double(out.stereo[2 * i + 1]) * out.stereo[2 * i + 1];
    }
    EXPECT_GT(10 * std::log10(right / std::max(left, 1e-20)), 15.0);
    const double expected = 440.0 * std::pow(2.0, 1.0 / 12.0);
    EXPECT_NEAR(peakFrequency(mono(out.stereo), SECOND + SECOND / 10, SECOND / 2, 440, 500), expected, expected * 0.005);
}

} // namespace
