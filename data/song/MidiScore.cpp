// The score builder's notation readers and its MIDI file writer.
#include "data/song/MidiScore.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tallisk {

namespace {

constexpr int RANK_OFF = 0;
constexpr int RANK_CONTROL = 1;
constexpr int RANK_ON = 2;

void checkChannel(int channel)
{
    if (channel < 0 || channel >= NUM_CHANNELS)
        throw ScoreError("channel " + std::to_string(channel) + " is not 0..15");
}

uint8_t dataByte(int value, const char* what)
{
    if (value < 0 || value > 127)
        throw ScoreError(std::string(what) + " " + std::to_string(value) + " is not 0..127");
    return uint8_t(value);
}

// "c4" is 60; a sharp or flat follows the letter.
int pitchKey(std::string_view name, std::string_view context)
{
    static constexpr int LETTER_SEMITONES[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    auto fail = [&] { return ScoreError("bad pitch '" + std::string(name) + "' in: " + std::string(context)); };
    if (name.size() < 2 || name[0] < 'a' || name[0] > 'g')
        throw fail();
    int key = LETTER_SEMITONES[name[0] - 'a'];
    size_t at = 1;
    if (name[at] == '#')
        ++key, ++at;
    else if (name[at] == 'b' && name.size() > 2)
        --key, ++at;
    if (at + 1 != name.size() || name[at] < '0' || name[at] > '8')
        throw fail();
    return key + 12 * (name[at] - '0' + 1);
}

void writeNumber(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void writeVariable(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n-- > 0)
        out.push_back(uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
}

} // namespace

void Score::add(int track, uint32_t tick, int rank, std::vector<uint8_t> bytes)
{
    tracks[track].push_back({tick, rank, nextOrder++, std::move(bytes)});
}

void Score::tempo(uint32_t tick, uint32_t microsPerQuarter)
{
    add(0, tick, RANK_CONTROL, {0xFF, 0x51, 3, uint8_t(microsPerQuarter >> 16), uint8_t(microsPerQuarter >> 8),
                                uint8_t(microsPerQuarter)});
}

void Score::timeSignature(uint32_t tick, uint8_t numerator, uint8_t denominatorPower)
{
    add(0, tick, RANK_CONTROL, {0xFF, 0x58, 4, numerator, denominatorPower, 24, 8});
}

void Score::program(int channel, uint32_t tick, uint8_t program)
{
    checkChannel(channel);
    add(1 + channel, tick, RANK_CONTROL, {uint8_t(0xC0 | channel), dataByte(program, "program")});
}

void Score::controller(int channel, uint32_t tick, uint8_t number, uint8_t value)
{
    checkChannel(channel);
    add(1 + channel, tick, RANK_CONTROL,
        {uint8_t(0xB0 | channel), dataByte(number, "controller"), dataByte(value, "controller value")});
}

void Score::ramp(int channel, uint32_t from, uint32_t to, uint8_t number, uint8_t start, uint8_t end)
{
    if (to <= from)
        throw ScoreError("a ramp must end after it starts");
    for (uint32_t tick = from; tick <= to; tick += TICKS_PER_STEP) {
        const double share = double(tick - from) / double(to - from);
        controller(channel, tick, number, uint8_t(std::lround(start + (end - start) * share)));
    }
}

void Score::note(int channel, uint32_t tick, uint32_t length, int key, uint8_t velocity)
{
    checkChannel(channel);
    if (length == 0 || velocity == 0)
        throw ScoreError("a note needs a length and a velocity");
    const uint8_t k = dataByte(key, "key");
    add(1 + channel, tick, RANK_ON, {uint8_t(0x90 | channel), k, dataByte(velocity, "velocity")});
    add(1 + channel, tick + length, RANK_OFF, {uint8_t(0x80 | channel), k, 0});
    ++noteCount[channel];
}

uint32_t Score::line(int channel, uint32_t tick, std::string_view text, const Touch& touch)
{
    const uint32_t start = tick;
    uint32_t length = 4 * TICKS_PER_STEP;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view token = text.substr(at, end - at);
        at = end;
        if (token == "|") {
            if ((tick - start) % TICKS_PER_BAR != 0)
                throw ScoreError("a bar line falls inside a bar, at sixteenth " +
                                 std::to_string((tick - start) / TICKS_PER_STEP) + " of: " + std::string(text));
            continue;
        }
        const bool accent = token.front() == '>';
        if (accent)
            token.remove_prefix(1);
        const bool legato = !token.empty() && token.back() == '~';
        if (legato)
            token.remove_suffix(1);
        if (size_t colon = token.find(':'); colon != std::string_view::npos) {
            const std::string digits(token.substr(colon + 1));
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || std::stoi(digits) == 0)
                throw ScoreError("bad length in '" + std::string(token) + "' of: " + std::string(text));
            length = uint32_t(std::stoi(digits)) * TICKS_PER_STEP;
            token = token.substr(0, colon);
        }
        if (token != "r") {
            const uint32_t sounding =
                legato ? length : std::max<uint32_t>(1, uint32_t(std::lround(length * double(touch.gate))));
            while (!token.empty()) {
                size_t plus = token.find('+');
                std::string_view name = token.substr(0, plus);
                note(channel, tick, sounding, pitchKey(name, text) + touch.transpose,
                     accent ? touch.accent : touch.velocity);
                token = plus == std::string_view::npos ? std::string_view() : token.substr(plus + 1);
            }
        }
        tick += length;
    }
    return tick;
}

uint32_t Score::steps(int channel, uint32_t tick, std::string_view pattern, int key, const Touch& touch)
{
    int heldKey = -1;
    uint8_t heldVelocity = 0;
    uint32_t heldStart = 0;
    uint32_t heldSteps = 0;
    auto flush = [&] {
        if (heldKey >= 0) {
            const uint32_t length = heldSteps * TICKS_PER_STEP;
            note(channel, heldStart, std::max<uint32_t>(1, uint32_t(std::lround(length * double(touch.gate)))),
                 heldKey + touch.transpose, heldVelocity);
        }
        heldKey = -1;
    };
    for (char c : pattern) {
        if (c == ' ' || c == '|')
            continue;
        if (c == '-') {
            if (heldKey < 0)
                throw ScoreError("'-' holds no note in: " + std::string(pattern));
            ++heldSteps;
            tick += TICKS_PER_STEP;
            continue;
        }
        flush();
        int offset = 0;
        uint8_t velocity = touch.velocity;
        switch (c) {
        case '.': break;
        case 'x': break;
        case 'X': velocity = touch.accent; break;
        case 'o': velocity = touch.ghost; break;
        case 'O': offset = 12; break;
        case 'F': offset = 7; break;
        case 'L': offset = -12; break;
        default: throw ScoreError(std::string("unknown step '") + c + "' in: " + std::string(pattern));
        }
        if (c != '.') {
            heldKey = key + offset;
            heldVelocity = velocity;
            heldStart = tick;
            heldSteps = 1;
        }
        tick += TICKS_PER_STEP;
    }
    flush();
    return tick;
}

std::vector<uint8_t> Score::midiFile(uint32_t endTick) const
{
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    std::vector<int> used;
    for (int t = 0; t <= NUM_CHANNELS; ++t)
        if (t == 0 || !tracks[t].empty())
            used.push_back(t);
    writeNumber(file, uint32_t(used.size()), 2);
    writeNumber(file, TICKS_PER_QUARTER, 2);
    for (int t : used) {
        std::vector<Event> events = tracks[t];
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            if (a.tick != b.tick)
                return a.tick < b.tick;
            return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
        });
        if (!events.empty() && events.back().tick > endTick)
            throw ScoreError("an event falls after the end of the song");
        std::vector<uint8_t> body;
        uint32_t last = 0;
        for (const Event& e : events) {
            writeVariable(body, e.tick - last);
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
            last = e.tick;
        }
        writeVariable(body, endTick - last);
        body.insert(body.end(), {0xFF, 0x2F, 0});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        writeNumber(file, uint32_t(body.size()), 4);
        file.insert(file.end(), body.begin(), body.end());
    }
    return file;
}

}  // namespace tallisk
