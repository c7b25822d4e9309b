// The song's sequencer's timing and order, rebuilt from the MIDI file for the plugin hosts.
#include "tests/plugin/SequencedMidi.h"

#include <map>
#include <stdexcept>

#include "compiler/MidiFile.h"

using namespace tallisk;

std::vector<TimedMidi> sequencedMidi(const std::vector<uint8_t>& midiFile, uint32_t rate, uint64_t* lengthFrames)
{
    MidiFile file;
    MidiReadNotes read;
    std::string error;
    if (!readMidiFile(midiFile.data(), midiFile.size(), file, read, error))
        throw std::runtime_error(error);

    // What the sequencer sends at one tick: per channel, a program, one of each controller
    // and a bend per step, and all the notes in the first step.
    struct Channel {
        std::vector<const MidiEvent*> programs, bends, notes, controllers[8];
    };
    struct Tick {
        bool tempoStep = false;
        uint32_t tempo = 0;  // 0: none at this tick
        Channel channels[16];
    };
    std::map<uint32_t, Tick> ticks;
    for (const MidiTrack& track : file.tracks)
        for (const MidiEvent& e : track.events) {
            if (e.isMeta(META_TEMPO) || e.isMeta(META_TIME_SIGNATURE)) {
                Tick& t = ticks[e.tick];
                t.tempoStep = true;
                if (e.isMeta(META_TEMPO))
                    t.tempo = e.tempo();
                continue;
            }
            if (!e.isChannel())
                continue;
            Channel& c = ticks[e.tick].channels[e.channel()];
            switch (e.kind()) {
            case MIDI_NOTE_ON:
            case MIDI_NOTE_OFF:
                c.notes.push_back(&e);
                break;
            case MIDI_PROGRAM_CHANGE:
                c.programs.push_back(&e);
                break;
            case MIDI_PITCH_BEND:
                c.bends.push_back(&e);
                break;
            case MIDI_CONTROL_CHANGE:
                if (e.data1 >= 1 && e.data1 <= 7)
                    c.controllers[e.data1].push_back(&e);
                break;
            default:
                break;
            }
        }

    const uint64_t tickDivisor = uint64_t(file.ticksPerQuarter) * 10000;
    uint64_t tempoFactor = uint64_t(rate) * 5000;
    uint32_t remainderSum = 0;
    uint64_t frame = 0;
    std::vector<TimedMidi> out;
    auto send = [&](const MidiEvent* e) {
        const uint8_t kind = e->kind();
        std::vector<uint8_t> bytes{e->status, e->data1};
        if (kind != MIDI_PROGRAM_CHANGE && kind != MIDI_CHANNEL_PRESSURE)
            bytes.push_back(e->data2);
        out.push_back({frame, std::move(bytes)});
    };
    for (auto it = ticks.begin(); it != ticks.end(); ++it) {
        Tick& t = it->second;
        if (t.tempo != 0)
            tempoFactor = uint64_t(rate / 100) * t.tempo;
        for (size_t round = 0;; ++round) {
            bool any = false;
            for (Channel& c : t.channels) {
                auto take = [&](const std::vector<const MidiEvent*>& list) {
                    if (round < list.size()) {
                        send(list[round]);
                        any = true;
                    }
                };
                take(c.programs);
                for (int k = 1; k <= 7; ++k)
                    take(c.controllers[k]);
                take(c.bends);
                if (round == 0)
                    for (const MidiEvent* e : c.notes)
                        send(e);
            }
            if (!any)
                break;
        }
        const auto next = std::next(it);
        if (next == ticks.end())
            break;
        const uint64_t product = uint64_t(next->first - it->first) * tempoFactor;
        frame += product / tickDivisor;
        const uint32_t remainder = uint32_t(product % tickDivisor);
        const uint32_t sum = remainderSum + remainder;
        if (sum < remainderSum)
            ++frame;
        remainderSum = sum;
    }
    if (lengthFrames != nullptr)
        *lengthFrames = frame;
    return out;
}
