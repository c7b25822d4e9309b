// Turns absolute-tick event lists into planar delta and difference streams.
#include "player/ImageBuilder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "synth/Patch.h"

namespace tallisk {

namespace {

constexpr uint32_t MAX_DELTA = 0xFFFFFF;

void putU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

template <typename Event>
std::vector<Event> sortedByTick(const std::vector<Event>& events)
{
    std::vector<Event> sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    return sorted;
}

template <typename Event>
bool putDeltas(std::vector<uint8_t>& out, const std::vector<Event>& events, const std::string& name,
               std::string& error)
{
    std::vector<uint32_t> deltas;
    uint32_t previous = 0;
    for (const Event& e : events) {
        uint32_t delta = e.tick - previous;
        if (delta > MAX_DELTA) {
            error = name + ": the gap of " + std::to_string(delta) + " ticks before tick " + std::to_string(e.tick) +
                    " does not fit 24 bits";
            return false;
        }
        deltas.push_back(delta);
        previous = e.tick;
    }
    for (int shift = 0; shift < 24; shift += 8)
        for (uint32_t d : deltas)
            out.push_back(uint8_t(d >> shift));
    return true;
}

// One difference plane: each stored byte is the value minus the previous one, modulo 256.
template <typename Event, typename Get>
void putDifferences(std::vector<uint8_t>& out, const std::vector<Event>& events, Get get)
{
    uint8_t previous = 0;
    for (const Event& e : events) {
        uint8_t value = get(e);
        out.push_back(uint8_t(value - previous));
        previous = value;
    }
}

// An event of any channel stream, with its values in plane order.
struct StreamEvent {
    uint32_t tick;
    uint8_t values[2];
};

std::vector<StreamEvent> streamEvents(const ChannelEvents& channel, int stream)
{
    std::vector<StreamEvent> out;
    const auto take = [&](const auto& events, auto values) {
        for (const auto& e : events)
            out.push_back({e.tick, {values(e).first, values(e).second}});
    };
    using Pair = std::pair<uint8_t, uint8_t>;
    if (stream == NOTE_STREAM)
        take(channel.notes, [](const NoteEvent& e) { return Pair{e.note, e.velocity}; });
    else if (stream == PROGRAM_STREAM)
        take(channel.programs, [](const ValueEvent& e) { return Pair{e.value, 0}; });
    else if (stream == BEND_STREAM)
        take(channel.bends, [](const BendEvent& e) { return Pair{e.low, e.high}; });
    else
        take(channel.controllers[stream - FIRST_CONTROLLER_STREAM], [](const ValueEvent& e) { return Pair{e.value, 0}; });
    return out;
}

std::vector<uint8_t> speechBlock(const std::vector<std::string>& texts)
{
    std::vector<uint8_t> block;
    if (texts.empty())
        return block;
    putU32(block, uint32_t(texts.size()));
    uint32_t offset = 4 + 4 * uint32_t(texts.size());
    for (const std::string& text : texts) {
        putU32(block, offset);
        offset += uint32_t(text.size()) + 1;
    }
    for (const std::string& text : texts) {
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
    }
    return block;
}

void putBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& block)
{
    putU32(out, uint32_t(block.size()));
    out.insert(out.end(), block.begin(), block.end());
}

} // namespace

std::vector<uint8_t> patchMapBlock(const std::vector<std::vector<uint8_t>>& patches)
{
    std::vector<uint8_t> block;
    uint32_t offset = 4 * uint32_t(patches.size());
    for (const std::vector<uint8_t>& patch : patches) {
        putU32(block, offset);
        offset += uint32_t(patch.size());
    }
    for (const std::vector<uint8_t>& patch : patches)
        block.insert(block.end(), patch.begin(), patch.end());
    return block;
}

ImageBuilder& ImageBuilder::tempo(uint32_t tick, uint32_t microsecondsPerQuarter, uint8_t numerator,
                                  uint8_t denominator, uint8_t signatureExtra)
{
    tempoEvents.push_back({tick, microsecondsPerQuarter, numerator, denominator, signatureExtra});
    return *this;
}

ImageBuilder& ImageBuilder::note(int channel, uint32_t tick, uint8_t note, uint8_t velocity)
{
    channels[channel].notes.push_back({tick, note, velocity});
    return *this;
}

ImageBuilder& ImageBuilder::program(int channel, uint32_t tick, uint8_t program)
{
    channels[channel].programs.push_back({tick, program});
    return *this;
}

ImageBuilder& ImageBuilder::bend(int channel, uint32_t tick, uint8_t low, uint8_t high)
{
    channels[channel].bends.push_back({tick, low, high});
    return *this;
}

ImageBuilder& ImageBuilder::controller(int channel, int number, uint32_t tick, uint8_t value)
{
    if (number < 1 || number > CONTROLLER_STREAMS)
        throw std::invalid_argument("controller " + std::to_string(number) + " has no stream (1 to 7)");
    channels[channel].controllers[number - 1].push_back({tick, value});
    return *this;
}

bool ImageBuilder::build(std::vector<uint8_t>& image, std::string& error) const
{
    std::vector<uint8_t> out;
    putU32(out, timeDivision);
    putU32(out, endTick);

    std::vector<TempoEvent> tempo = sortedByTick(tempoEvents);
    putU32(out, uint32_t(tempo.size()));
    if (!putDeltas(out, tempo, "tempo stream", error))
        return false;
    for (const TempoEvent& e : tempo)
        putU32(out, e.microsecondsPerQuarter);
    for (const TempoEvent& e : tempo)
        out.push_back(e.numerator);
    for (const TempoEvent& e : tempo)
        out.push_back(e.denominator);
    for (const TempoEvent& e : tempo)
        out.push_back(e.signatureExtra);

    for (int c = 0; c < NUM_CHANNELS; ++c) {
        const ChannelEvents& channel = channels[c];
        std::string name = "channel " + std::to_string(c);
        if (channel.notes.empty()) {
            bool others = !channel.programs.empty() || !channel.bends.empty();
            for (const auto& stream : channel.controllers)
                others = others || !stream.empty();
            if (others) {
                error = name + " has program, bend or controller events but no notes";
                return false;
            }
            putU32(out, 0);
            continue;
        }
        for (int s = 0; s < CHANNEL_STREAMS; ++s) {
            const StreamLayout& layout = CHANNEL_STREAM_LAYOUT[s];
            const std::vector<StreamEvent> events = sortedByTick(streamEvents(channel, s));
            putU32(out, uint32_t(events.size()));
            if (!putDeltas(out, events, name + " " + layout.name, error))
                return false;
            for (int v = 0; v < layout.valuePlanes; ++v)
                putDifferences(out, events, [v](const StreamEvent& e) { return e.values[v]; });
        }
    }

    putBlock(out, globals);
    putBlock(out, patchMapBlock(patches));
    putBlock(out, speechBlock(speechTexts));
    image = std::move(out);
    return true;
}

std::vector<uint8_t> makePatch(const std::vector<uint8_t>& routes, uint8_t fill)
{
    std::vector<uint8_t> patch(PATCH_HEADER_SIZE, fill);
    patch[MOD_COUNT_INDEX] = uint8_t(routes.size() / MOD_ROUTE_SIZE);
    patch.insert(patch.end(), routes.begin(), routes.end());
    return patch;
}

}  // namespace tallisk
