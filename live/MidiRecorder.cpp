// Turning heard messages into a one-track MIDI file.
#include "live/MidiRecorder.h"

#include <algorithm>

#include "compiler/SongCompiler.h"

namespace tallisk {

namespace {

constexpr uint8_t FIRST_ALL_NOTES_OFF = 123;
constexpr uint8_t ALL_SOUND_OFF = 120;
constexpr uint8_t LAST_CARRIED_CONTROLLER = 7;
constexpr int KEYS = 128;

} // namespace

void MidiRecorder::add(uint64_t frame, const uint8_t* bytes, int size)
{
    Heard h{frame, {bytes[0], size > 1 ? bytes[1] : uint8_t(0), size > 2 ? bytes[2] : uint8_t(0)}};
    events_.push_back(h);
}

MidiFile MidiRecorder::finish(uint64_t endFrame) const
{
    MidiFile file;
    file.format = 0;
    file.ticksPerQuarter = GRID_TICKS_PER_QUARTER;
    MidiTrack track;
    // The messages the synthesizer heard, as they were: build compiles them as they stand,
    // not as a General MIDI file's.
    track.events.push_back(
        metaEvent(0, META_TEXT, std::vector<uint8_t>(EXPORT_MARKER.begin(), EXPORT_MARKER.end())));
    track.events.push_back(
        metaEvent(0, META_TEMPO, {uint8_t(GRID_TEMPO >> 16), uint8_t(GRID_TEMPO >> 8), uint8_t(GRID_TEMPO)}));
    const uint64_t start = events_.empty() ? 0 : events_.front().frame;
    // Rounded up, as the synthesizer hears a message from the frame boundary after it.
    auto tickOf = [&](uint64_t frame) {
        const uint64_t ticks = (std::max(frame, start) - start + GRID_FRAMES_PER_TICK - 1) / GRID_FRAMES_PER_TICK;
        return uint32_t(std::min<uint64_t>(ticks, MAX_MIDI_TICK));
    };
    int held[NUM_CHANNELS][KEYS] = {};
    auto releaseAll = [&](uint32_t tick, int channel) {
        for (int key = 0; key < KEYS; ++key)
            for (; held[channel][key] > 0; --held[channel][key])
                track.events.push_back(channelEvent(tick, uint8_t(MIDI_NOTE_OFF | channel), uint8_t(key), 0));
    };
    for (const Heard& h : events_) {
        const uint32_t tick = tickOf(h.frame);
        const int channel = h.bytes[0] & 0x0F;
        const uint8_t key = h.bytes[1];
        switch (h.bytes[0] & 0xF0) {
        case MIDI_NOTE_ON:
            if (h.bytes[2] != 0) {
                ++held[channel][key];
                track.events.push_back(channelEvent(tick, h.bytes[0], key, h.bytes[2]));
                break;
            }
            [[fallthrough]];
        case MIDI_NOTE_OFF:
            // The synthesizer releases one voice per note-off, whatever was held.
            if (held[channel][key] > 0)
                --held[channel][key];
            track.events.push_back(channelEvent(tick, uint8_t(MIDI_NOTE_OFF | channel), key, 0));
            break;
        case MIDI_CONTROL_CHANGE:
            if (key >= 1 && key <= LAST_CARRIED_CONTROLLER)
                track.events.push_back(channelEvent(tick, h.bytes[0], key, h.bytes[2]));
            else if (key == ALL_SOUND_OFF || key >= FIRST_ALL_NOTES_OFF)
                releaseAll(tick, channel);
            break;
        case MIDI_PROGRAM_CHANGE:
            track.events.push_back(channelEvent(tick, h.bytes[0], key));
            break;
        default:
            break;  // pressure and pitch bend change nothing in the synthesizer
        }
    }
    const uint32_t endTick = std::max(tickOf(endFrame), events_.empty() ? 0u : tickOf(events_.back().frame));
    for (int channel = 0; channel < NUM_CHANNELS; ++channel)
        releaseAll(endTick, channel);
    track.events.push_back(metaEvent(endTick, META_END_OF_TRACK, {}));
    file.tracks.push_back(std::move(track));
    return file;
}

}  // namespace tallisk
