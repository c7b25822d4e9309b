// Times are kept as exact integers (microseconds times ticks per quarter note) and rounded
// once, so that no error builds up over a long file.
#include "compiler/FrameGrid.h"

#include <algorithm>
#include <map>

#include "compiler/SongCompiler.h"

namespace tallisk {

namespace {

constexpr uint32_t FILE_DEFAULT_TEMPO = 500000;

struct TempoSegment {
    uint32_t tick;
    uint32_t tempo;
    uint64_t start;  // microseconds × ticks per quarter note at `tick`
};

class TempoMap {
public:
    explicit TempoMap(const MidiFile& midi)
        : divisor_(uint64_t(midi.ticksPerQuarter) * 1000000u * GRID_FRAMES_PER_TICK)
    {
        segments_.push_back({0, FILE_DEFAULT_TEMPO, 0});
        for (const TrackedEvent& p : mergedByTick(midi)) {
            if (!p.event->isMeta(META_TEMPO))
                continue;
            const TempoSegment& last = segments_.back();
            // At most 2^32 ticks of 2^24 µs in all: within 64 bits.
            const uint64_t start = last.start + uint64_t(p.event->tick - last.tick) * last.tempo;
            if (p.event->tick == last.tick)
                segments_.back().tempo = p.event->tempo();  // the last of one tick holds
            else
                segments_.push_back({p.event->tick, p.event->tempo(), start});
        }
    }

    // The nearest control frame, ties upwards.
    uint64_t frameOf(uint32_t tick) const
    {
        const auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                            [](uint32_t t, const TempoSegment& s) { return t < s.tick; });
        const TempoSegment& s = *(after - 1);
        const uint64_t time = s.start + uint64_t(tick - s.tick) * s.tempo;
        // Whole divisors first, so that the rest stays within 64 bits on every compiler (no
        // 128-bit integers on 32-bit Windows): part < divisor_ < 2^44, times 2 × 44100.
        const uint64_t whole = time / divisor_, part = time % divisor_;
        return whole * DEFAULT_SAMPLE_RATE + (2 * part * DEFAULT_SAMPLE_RATE + divisor_) / (2 * divisor_);
    }

private:
    uint64_t divisor_;
    std::vector<TempoSegment> segments_;
};

bool isNoteOff(const MidiEvent& e)
{
    return e.kind() == MIDI_NOTE_OFF || (e.kind() == MIDI_NOTE_ON && e.data2 == 0);
}

} // namespace

bool onFrameGrid(const MidiFile& midi, const std::string& midiName, GridSong& result, std::string& error)
{
    result = {};
    const TempoMap map(midi);
    result.midi.format = midi.format;
    result.midi.ticksPerQuarter = GRID_TICKS_PER_QUARTER;
    for (size_t t = 0; t < midi.tracks.size(); ++t) {
        const MidiTrack& in = midi.tracks[t];
        MidiTrack& out = result.midi.tracks.emplace_back();
        std::vector<uint32_t>& ticks = result.fileTicks.emplace_back();
        out.offset = in.offset;
        out.events.reserve(in.events.size() + 1);
        ticks.reserve(in.events.size() + 1);
        auto put = [&](MidiEvent&& e, uint32_t fileTick) {
            out.events.push_back(std::move(e));
            ticks.push_back(fileTick);
        };
        if (t == 0)
            put(metaEvent(0, META_TEMPO, {GRID_TEMPO >> 16 & 0xFF, GRID_TEMPO >> 8 & 0xFF, GRID_TEMPO & 0xFF}), 0);
        // The frame of each sounding note's start, by channel and key, and the offs held back
        // to the frame after it.
        std::map<int, uint32_t> started;
        std::vector<std::pair<MidiEvent, uint32_t>> heldBack;
        auto release = [&](uint32_t upTo) {
            for (auto& [e, fileTick] : heldBack)
                if (e.tick <= upTo)
                    put(std::move(e), fileTick);
            std::erase_if(heldBack, [&](const auto& h) { return h.first.tick <= upTo; });
        };
        for (const MidiEvent& e : in.events) {
            const uint64_t frame = map.frameOf(e.tick);
            if (frame >= MAX_MIDI_TICK) {
                error = midiName + ": track " + std::to_string(t) + ", tick " + std::to_string(e.tick) + " (byte " +
                        std::to_string(e.offset) + "): the event falls at control frame " + std::to_string(frame) +
                        ", beyond the 2^32 control frames a song can count";
                return false;
            }
            MidiEvent moved = e;
            moved.tick = uint32_t(frame);
            release(moved.tick);
            if (moved.isMeta(META_TEMPO))
                continue;
            if (moved.isMeta(META_END_OF_TRACK)) {
                for (const auto& h : heldBack)
                    moved.tick = std::max(moved.tick, h.first.tick);
                release(moved.tick);
                put(std::move(moved), e.tick);
                continue;
            }
            if (moved.isChannel() && (moved.kind() == MIDI_NOTE_ON || moved.kind() == MIDI_NOTE_OFF)) {
                const int key = moved.channel() << 7 | moved.data1;
                if (!isNoteOff(moved)) {
                    started[key] = moved.tick;
                } else if (const auto on = started.find(key); on != started.end() && on->second == moved.tick) {
                    started.erase(on);
                    ++moved.tick;
                    heldBack.emplace_back(std::move(moved), e.tick);
                    continue;
                }
            }
            put(std::move(moved), e.tick);
        }
        release(MAX_MIDI_TICK);
    }
    return true;
}

}  // namespace tallisk
