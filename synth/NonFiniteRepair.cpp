// Which fields of each unit carry signal from sample to sample, and how each starts afresh.
#include "synth/NonFiniteRepair.h"

#include <cstring>
#include <iterator>
#include <tuple>

#include "synth/Synth.h"

namespace tallisk {

namespace {

bool finite(float v) { return allFinite(&v, 1); }

// Every field of a kernel's state record.
template <class State>
bool finiteFields(const State& s)
{
    return std::apply([](const auto&... field) { return (finite(field) && ...); }, s.fields());
}

bool finite(const Filter& f) { return finiteFields(f.svfState) && finiteFields(f.ladderState); }

bool finite(const DcBlocker& b) { return finiteFields(b.left) && finiteFields(b.right); }

bool finite(const Distortion& d)
{
    return finite(d.heldLeft) && finite(d.heldRight) && finite(d.filters[0]) && finite(d.filters[1]);
}

bool finite(const Voice& v)
{
    for (const Oscillator& o : v.oscillators)
        if (!finite(o.noiseState.low) || !finite(o.noiseState.band))
            return false;
    return finite(v.filters[0]) && finite(v.filters[1]) && finite(v.distortion) && finite(v.dcBlocker);
}

bool finite(const Compressor& c)
{
    const float detectors[] = {c.gainLeft, c.gainRight, c.peakLeft, c.peakRight, c.rmsSumLeft, c.rmsSumRight};
    return allFinite(detectors, std::size(detectors)) && allFinite(c.lookAheadBuffer, std::size(c.lookAheadBuffer)) &&
           allFinite(c.rmsBuffer, std::size(c.rmsBuffer));
}

bool finite(const ModDelay& d)
{
    const size_t length = size_t(d.mask) + 1;
    return allFinite(d.bufferLeft, length) && allFinite(d.bufferRight, length);
}

bool finite(const BassBoost& b)
{
    return allFinite(b.x1, 2) && allFinite(b.x2, 2) && allFinite(b.y1, 2) && allFinite(b.y2, 2);
}

bool finite(const Channel& c)
{
    return finite(c.dcIn) && finite(c.dcOut) && finite(c.bassBoost) && finite(c.distortion) &&
           finite(c.compressor) && finite(c.chorus);
}

bool finite(const Reverb& r)
{
    return allFinite(r.combState, std::size(r.combState)) && allFinite(r.lowCutState, 2) &&
           allFinite(r.lines, std::size(r.lines));
}

bool finite(const MasterFilter& f) { return finite(f.stateLeft) && finite(f.stateRight); }

bool finite(const FormantNetwork& n)
{
    for (const ResonatorState& r : n.resonators)
        if (!finite(r.y1) || !finite(r.y2))
            return false;
    return finite(n.srcPrev) && finite(n.noiseLowpass) && finite(n.highPass1) && finite(n.highPass2) &&
           finite(n.outputResonator.y1) && finite(n.outputResonator.y2);
}

void clearHistories(FormantNetwork& n)
{
    for (ResonatorState& r : n.resonators)
        r.y1 = r.y2 = 0.0f;
    n.outputResonator.y1 = n.outputResonator.y2 = 0.0f;
    n.srcPrev = n.noiseLowpass = n.highPass1 = n.highPass2 = 0.0f;
}

} // namespace

void repairNonFinite(SynthState& s)
{
    // The note, its envelopes and its parameters stay: the voice sounds on from its units' start.
    for (Voice& voice : s.voices)
        if (!finite(voice))
            voice.init();
    for (int c = 0; c < NUM_CHANNELS; ++c)
        if (!finite(s.channels[c])) {
            s.channels[c].init();
            s.channelControls[c].paramsSet = false;
        }
    if (!finite(s.speech.formants))
        clearHistories(s.speech.formants);
    if (!finite(s.reverb))
        s.reverb.reset();
    if (!finite(s.globalDelay))
        s.globalDelay.reset();
    if (!finite(s.globalCompressor)) {
        s.globalCompressor.init();
        s.globalCompressor.setParams(s.globalValues + GLOBAL_COMPRESSOR);
    }
    if (!finite(s.masterDc))
        s.masterDc.reset();
    for (MasterFilter* f : {&s.masterLowCut, &s.masterHighCut})
        if (!finite(*f))
            f->stateLeft = f->stateRight = 0.0f;
    // A peak meter holds a NaN for ever.
    for (ChannelControl& control : s.channelControls)
        control.levels[0] = control.levels[1] = 0.0f;
    std::memset(s.mainLevels, 0, sizeof s.mainLevels);
    s.nonFinitePending = false;
}

}  // namespace tallisk
