// Cost of the synthesizer's hot units on realistic settings, per sample (per voice-sample for
// voices): wall-clock nanoseconds and time-stamp-counter ticks, which on this kind of
// processor run at the nominal clock and so count cycles at that clock.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "player/ImageBuilder.h"
#include "synth/Channel.h"
#include "synth/Patch.h"
#include "synth/Synth.h"
#include "synth/effects/Reverb.h"
#include "dsp/Filter.h"
#include "synth/voice/Oscillator.h"
#include "dsp/RateConstants.h"
#include "synth/voice/Voice.h"

using namespace tallisk;

namespace {

constexpr int FRAME = 128;  // the control frame at 44100 Hz

// Runs body(state) once per iteration and reports ns and TSC ticks per unit of work.
template <class Body>
void measure(benchmark::State& state, double unitsPerIteration, Body&& body)
{
    const auto start = std::chrono::steady_clock::now();
    const uint64_t ticks = __rdtsc();
    uint64_t iterations = 0;
    for (auto _ : state) {
        body();
        ++iterations;
    }
    const uint64_t tickDelta = __rdtsc() - ticks;
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double units = unitsPerIteration * double(iterations);
    state.counters["ns/sample"] = ns / units;
    state.counters["cycles/sample"] = double(tickDelta) / units;
}

// A sawtooth-ish test signal at a musical level, the same in every run.
std::vector<float> testSignal(int count)
{
    std::vector<float> x(static_cast<size_t>(count));
    uint32_t phase = 0;
    for (int i = 0; i < count; ++i, phase += 0x01000000u)
        x[size_t(i)] = float(int32_t(phase)) * (0.5f / 2147483648.0f);
    return x;
}

void BM_Oscillator(benchmark::State& state)
{
    setSampleRate(DEFAULT_SAMPLE_RATE);
    const float mode = float(state.range(0));
    Oscillator osc;
    osc.init(0);
    osc.note = 57.0f;
    const float block[OSCILLATOR_PARAM_COUNT] = {mode, 0, 64, 66, 40, 100};
    osc.setParams(block);
    std::vector<float> buffer = testSignal(FRAME);
    std::vector<float> aux = testSignal(2 * FRAME);
    measure(state, FRAME, [&] {
        osc.render(buffer.data(), FRAME, aux.data(), aux.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_Oscillator)
    ->ArgName("mode")
    ->Arg(OSC_TRISAW)
    ->Arg(OSC_PULSE)
    ->Arg(OSC_SINE)
    ->Arg(OSC_NOISE)
    ->Arg(OSC_FM)
    ->Arg(OSC_AUX_A);

void BM_Filter(benchmark::State& state)
{
    setSampleRate(DEFAULT_SAMPLE_RATE);
    Filter filter;
    filter.reset();
    const float block[FILTER_PARAM_COUNT] = {float(state.range(0)), 70, 90};
    filter.setParams(block);
    const std::vector<float> input = testSignal(FRAME);
    std::vector<float> output(FRAME);
    measure(state, FRAME, [&] {
        filter.process(input.data(), output.data(), FRAME);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_Filter)->ArgName("mode")->Arg(FILTER_LOWPASS)->Arg(FILTER_BANDPASS)->Arg(FILTER_LADDER_LOW);

// Voice parameters of a typical lead: saw and detuned pulse into a low-pass and a ladder
// in series, a decaying envelope held at sustain, one sine LFO.
std::vector<float> leadVoiceParams()
{
    std::vector<float> p(VOICE_PARAM_COUNT, 0.0f);
    p[VOICE_PANNING] = 50;
    p[VOICE_TRANSPOSE] = 64;
    const float osc1[OSCILLATOR_PARAM_COUNT] = {OSC_TRISAW, 0, 64, 64, 20, 90};
    const float osc2[OSCILLATOR_PARAM_COUNT] = {OSC_PULSE, 0, 52, 70, 50, 70};
    const float osc3[OSCILLATOR_PARAM_COUNT] = {OSC_OFF, 0, 64, 64, 64, 0};
    std::memcpy(&p[VOICE_OSCILLATORS], osc1, sizeof osc1);
    std::memcpy(&p[VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT], osc2, sizeof osc2);
    std::memcpy(&p[VOICE_OSCILLATORS + 2 * OSCILLATOR_PARAM_COUNT], osc3, sizeof osc3);
    const float filters[2 * FILTER_PARAM_COUNT] = {FILTER_LOWPASS, 80, 60, FILTER_LADDER_LOW, 90, 40};
    std::memcpy(&p[VOICE_FILTERS], filters, sizeof filters);
    p[VOICE_ROUTING] = ROUTING_SERIAL;
    p[VOICE_BALANCE] = 64;
    const float env1[ENVELOPE_PARAM_COUNT] = {10, 60, 100, 64, 50, 127};
    const float env2[ENVELOPE_PARAM_COUNT] = {0, 50, 80, 64, 40, 127};
    std::memcpy(&p[VOICE_ENVELOPES], env1, sizeof env1);
    std::memcpy(&p[VOICE_ENVELOPES + ENVELOPE_PARAM_COUNT], env2, sizeof env2);
    p[VOICE_LFOS] = 3;
    p[VOICE_LFOS + 3] = 70;
    return p;
}

void BM_Voice(benchmark::State& state)
{
    setSampleRate(DEFAULT_SAMPLE_RATE);
    auto voice = std::make_unique<Voice>();
    voice->init();
    const std::vector<float> params = leadVoiceParams();
    voice->setParams(params.data());
    voice->noteOn(60, 100);
    std::vector<float> work1(FRAME), work2(FRAME), mix(2 * FRAME), aux(2 * FRAME);
    const VoiceBuffers buffers{work1.data(), work2.data(), mix.data(), aux.data(), aux.data()};
    for (int i = 0; i < 50; ++i)
        voice->tick();  // past the attack
    measure(state, FRAME, [&] {
        voice->setParams(params.data());
        voice->tick();
        voice->render(FRAME, buffers);
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_Voice);

// The channel parameters of a patch with its compressor (RMS, stereo) and chorus on.
std::vector<float> stripParams()
{
    std::vector<float> p(CHANNEL_PARAM_COUNT, 0.0f);
    p[CHANNEL_VOLUME] = 100;
    p[CHANNEL_REVERB_SEND] = 40;
    p[CHANNEL_DELAY_SEND] = 20;
    const float chorus[] = {96, 90, 20, 30, 70, 30, 0};
    std::memcpy(&p[CHANNEL_CHORUS], chorus, sizeof chorus);
    const float compressor[] = {1, 1, 1, 10, 40, 90, 30, 60, 64};
    std::memcpy(&p[CHANNEL_COMPRESSOR], compressor, sizeof compressor);
    return p;
}

struct StripRig {
    Channel channel;
    float left[CHORUS_LINE_LENGTH] = {};
    float right[CHORUS_LINE_LENGTH] = {};
    float buffer[2 * FRAME] = {}, mainMix[2 * FRAME] = {}, reverb[FRAME] = {}, delay[FRAME] = {};
    float auxA[2 * FRAME] = {}, auxB[2 * FRAME] = {};
};

void BM_ChannelStrip(benchmark::State& state)
{
    setSampleRate(DEFAULT_SAMPLE_RATE);
    auto rig = std::make_unique<StripRig>();
    rig->channel.chorus.attach(rig->left, rig->right, CHORUS_LINE_LENGTH - 1);
    rig->channel.init();
    const std::vector<float> params = stripParams();
    const std::vector<float> signal = testSignal(2 * FRAME);
    const ChannelBuses buses{rig->buffer, rig->mainMix, rig->reverb, rig->delay, rig->auxA, rig->auxB};
    measure(state, FRAME, [&] {
        rig->channel.setParams(params.data());
        std::memcpy(rig->buffer, signal.data(), sizeof rig->buffer);
        rig->channel.process(buses, FRAME);
        benchmark::DoNotOptimize(rig->mainMix);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_ChannelStrip);

void BM_Reverb(benchmark::State& state)
{
    setSampleRate(DEFAULT_SAMPLE_RATE);
    auto reverb = std::make_unique<Reverb>();
    reverb->init();
    const float block[REVERB_PARAM_COUNT] = {90, 80, 20, 100};
    reverb->setParams(block);
    const std::vector<float> bus = testSignal(FRAME);
    std::vector<float> out(2 * FRAME);
    measure(state, FRAME, [&] {
        reverb->process(bus.data(), out.data(), FRAME);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_Reverb);

// A patch map of four patches: lead, pad (with chorus), pluck and bass, each with room
// for 64 voices; the strips' compressors and the reverb on.
std::vector<uint8_t> benchPatchMap()
{
    std::vector<std::vector<uint8_t>> patches;
    const std::vector<float> voice = leadVoiceParams();
    const std::vector<float> strip = stripParams();
    for (int k = 0; k < 4; ++k) {
        std::vector<uint8_t> p(PATCH_HEADER_SIZE, 0);
        for (int i = 0; i < VOICE_PARAM_COUNT; ++i)
            p[size_t(i)] = uint8_t(voice[size_t(i)]);
        for (int i = 0; i < CHANNEL_PARAM_COUNT; ++i)
            p[size_t(FIRST_CHANNEL_PARAM + i)] = uint8_t(strip[size_t(i)]);
        p[VOICE_FILTERS + 1] = uint8_t(60 + 15 * k);
        p[VOICE_FILTERS] = k == 3 ? FILTER_BYPASS : FILTER_LOWPASS;
        p[VOICE_ROUTING] = k % 2 == 0 ? ROUTING_SERIAL : ROUTING_SINGLE;
        if (k != 1)
            p[FIRST_CHANNEL_PARAM + CHANNEL_CHORUS] = 64;  // chorus on the pad only
        p[POLYPHONY_INDEX] = MAX_VOICES;
        patches.push_back(p);
    }
    return patchMapBlock(patches);
}

void BM_SynthFrame(benchmark::State& state)
{
    const int voices = int(state.range(0));
    const std::vector<uint8_t> map = benchPatchMap();
    auto synth = std::make_unique<Synth>();
    synth->init(map.data(), DEFAULT_SAMPLE_RATE);
    uint8_t globals[GLOBAL_PARAM_COUNT] = {90, 80, 20, 100, 64, 64};
    globals[GLOBAL_HIGH_CUT] = 127;
    synth->setGlobals(globals);
    std::vector<uint8_t> midi;
    for (int c = 0; c < 4; ++c)
        midi.insert(midi.end(), {uint8_t(0xC0 | c), uint8_t(c)});
    for (int v = 0; v < voices; ++v)
        midi.insert(midi.end(), {uint8_t(0x90 | (v % 4)), uint8_t(36 + v), 100});
    midi.push_back(MIDI_END_MARKER);
    synth->processMidi(midi.data());
    std::vector<float> out(2 * FRAME);
    for (int i = 0; i < 20; ++i)
        synth->render(out.data(), FRAME, nullptr, 0);  // past the attacks
    int32_t counts[NUM_CHANNELS + 1];
    synth->getVoiceCounts(counts);
    if (counts[NUM_CHANNELS] != voices)
        state.SkipWithError("not every voice sounds");
    measure(state, double(FRAME) * voices, [&] {
        synth->render(out.data(), FRAME, nullptr, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    state.SetLabel("per voice-sample");
}
BENCHMARK(BM_SynthFrame)->ArgName("voices")->Arg(8)->Arg(16)->Arg(32)->Arg(64);

} // namespace
