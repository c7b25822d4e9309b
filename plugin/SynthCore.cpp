// The shared instance: the event timing, the stream and its conversion.
#include "plugin/SynthCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/RateConstants.h"
#include "plugin/ProcessRate.h"
#include "synth/Patch.h"

namespace tallisk {

namespace {

// How long the converter is watched to learn how far ahead of its output it reads.
constexpr uint32_t LATENCY_PROBE_SECONDS = 4;
// Stream frames of reach allowed beyond what the dry run saw.
constexpr double LATENCY_MARGIN_FRAMES = 64;

// Bytes in a channel message with this status; 0 for what the synthesizer does not take.
uint32_t channelMessageSize(uint8_t status)
{
    switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
        return 3;
    case 0xC0:
    case 0xD0:
        return 2;
    default:
        return 0;
    }
}

constexpr uint8_t MIDI_SYSTEM_RESET = 0xFF;

}  // namespace

std::unique_ptr<SynthCore> SynthCore::create(double hostRate, std::string& error)
{
    std::unique_ptr<SynthCore> self(new SynthCore);
    self->bank_ = defaultPluginBank(error);
    if (self->bank_ == nullptr)
        return nullptr;
    self->joined_ = true;
    self->synthRate_ = ProcessRate::join(DEFAULT_SAMPLE_RATE);
    self->synth_ = std::make_unique<Synth>();
    if (!self->setHostRate(hostRate, error))
        return nullptr;
    return self;
}

bool SynthCore::setHostRate(double hostRate, std::string& error)
{
    if (!(std::isfinite(hostRate) && hostRate > 0.0)) {
        error = "unusable sample rate " + std::to_string(hostRate);
        return false;
    }
    hostRate_ = hostRate;
    Engine engine{};
    if (!makeEngine(synthRate_, engine, error)) {
        const uint32_t direct = hostRateOrStream();
        std::string unused;
        if (direct == synthRate_ || !ProcessRate::change(direct) || !makeEngine(direct, engine, unused))
            return false;
        error.clear();
    }
    delete useEngine(engine);
    return true;
}

SynthCore::~SynthCore()
{
    delete converter_;
    delete bank_;
    delete queuedBank_;
    delete replacedBank_;
    if (joined_)
        ProcessRate::leave();
}

bool SynthCore::makeEngine(uint32_t synthRate, Engine& engine, std::string& error)
{
    auto converter = std::make_unique<RateConverter>();
    if (!converter->open(synthRate, hostRate_, SOURCE_PIECE_FRAMES, error, renderSource, this))
        return false;
    engine.synthRate = synthRate;
    engine.latency = converter->passesThrough() ? 0 : measureLatency(synthRate);
    engine.converter = converter.release();
    return true;
}

uint32_t SynthCore::hostRateOrStream() const
{
    if (hostRate_ != std::floor(hostRate_) || hostRate_ > MAX_SAMPLE_RATE)
        return DEFAULT_SAMPLE_RATE;
    return uint32_t(hostRate_);
}

// Starts the synthesizer's stream afresh at the engine's rate; what sounded stops.
RateConverter* SynthCore::useEngine(const Engine& engine)
{
    RateConverter* old = converter_;
    converter_ = engine.converter;
    synthRate_ = engine.synthRate;
    latency_ = engine.latency;
    converting_ = !converter_->passesThrough();
    startSynth();
    queue_.clear();
    streamStart_ = hostFrame_;
    streamFrame_ = 0;
    silentFrames_ = latency_;
    return old;
}

// Notes that sound go on with the new bank's patches; the programs and controllers stay.
PluginBank* SynthCore::useBank(PluginBank* bank)
{
    PluginBank* old = bank_;
    bank_ = bank;
    synth_->setPatchMap(bank_->patchMap.data());
    synth_->setGlobals(bank_->globals.data());
    synth_->setSpeechTexts(bank_->textPointers);
    return old;
}

void SynthCore::queueBank(PluginBank* bank) { queuedBank_ = bank; }

PluginBank* SynthCore::takeReplacedBank()
{
    PluginBank* old = replacedBank_;
    replacedBank_ = nullptr;
    return old;
}

void SynthCore::setPatchByte(int program, int index, uint8_t value)
{
    setPluginBankByte(*bank_, program, index, value);
    if (queuedBank_ != nullptr)
        setPluginBankByte(*queuedBank_, program, index, value);
}

void SynthCore::setGlobalByte(int index, uint8_t value)
{
    if (index < 0 || index >= int(GLOBAL_PARAM_COUNT))
        return;
    bank_->globals[size_t(index)] = value;
    synth_->setGlobals(bank_->globals.data());
    if (queuedBank_ != nullptr)
        queuedBank_->globals[size_t(index)] = value;
}

void SynthCore::programs(int32_t out[NUM_CHANNELS]) const { synth_->getPrograms(out); }

// The converter reads the synthesizer's stream ahead of the output it gives, and the
// stream may hold only the events the host has sent. So the converted output starts late
// by enough host frames that the converter never reads past the current block's events,
// and the host is told that delay. How far soxr reads ahead depends only on the two rates,
// so a dry run over silence finds it.
uint32_t SynthCore::measureLatency(uint32_t synthRate) const
{
    const double reach = RateConverter::readAhead(synthRate, hostRate_, SOURCE_PIECE_FRAMES, LATENCY_PROBE_SECONDS);
    if (reach < 0.0)
        return 0;
    const double ratio = synthRate / hostRate_;
    // An event of the block's last frame may round half a stream frame earlier.
    return uint32_t(std::ceil((reach + LATENCY_MARGIN_FRAMES + 0.5) / ratio));
}

void SynthCore::startSynth()
{
    synth_->init(bank_->patchMap.data(), int32_t(synthRate_));
    synth_->setGlobals(bank_->globals.data());
    synth_->setSpeechTexts(bank_->textPointers);
    synth_->setMetersOff(true);
}

void SynthCore::restart()
{
    startSynth();
    // It opened with these rates, so it resets.
    std::string ignored;
    converter_->reset(ignored);
    queue_.clear();
    hostFrame_ = 0;
    streamStart_ = 0;
    streamFrame_ = 0;
    silentFrames_ = latency_;
}

void SynthCore::queueMidi(uint32_t blockFrame, const uint8_t* message, uint32_t size)
{
    if (size == 0)
        return;
    const uint8_t status = message[0];
    const uint32_t expected = status == MIDI_SYSTEM_RESET ? 1 : channelMessageSize(status);
    if (expected == 0 || size < expected)
        return;
    QueuedEvent event{};
    for (uint32_t i = 1; i < expected; ++i)
        if (message[i] & 0x80)
            return;
    std::memcpy(event.bytes, message, expected);
    event.size = uint8_t(expected);
    event.frame = streamFrameOf(blockFrame);
    queue_.push(event);
}

uint64_t SynthCore::streamFrameOf(uint32_t blockFrame) const
{
    const uint64_t sinceStart = hostFrame_ + blockFrame - streamStart_;
    return converting_ ? uint64_t(std::llround(double(sinceStart) * synthRate_ / hostRate_)) : sinceStart;
}

void SynthCore::queueByteEdit(uint32_t blockFrame, bool global, int program, int index, uint8_t value)
{
    if (index < 0 || index > 0xFF || (!global && (program < 0 || program >= GLOBAL_BYTE_EDIT)))
        return;
    QueuedEvent event{};
    event.bytes[0] = global ? GLOBAL_BYTE_EDIT : uint8_t(program);
    event.bytes[1] = uint8_t(index);
    event.bytes[2] = value;
    event.size = 0;
    event.frame = streamFrameOf(blockFrame);
    queue_.push(event);
}

void SynthCore::applyEvent(const QueuedEvent& event)
{
    if (event.size == 0) {
        if (event.bytes[0] == GLOBAL_BYTE_EDIT)
            setGlobalByte(event.bytes[1], event.bytes[2]);
        else
            setPatchByte(event.bytes[0], event.bytes[1], event.bytes[2]);
        return;
    }
    if (event.bytes[0] == MIDI_SYSTEM_RESET) {
        // The synthesizer's own reset also drops the globals and the texts.
        startSynth();
        return;
    }
    uint8_t buffer[4];
    std::memcpy(buffer, event.bytes, event.size);
    buffer[event.size] = MIDI_END_MARKER;
    synth_->processMidi(buffer);
}

uint32_t SynthCore::renderSource(void* self, float* out, uint32_t maxFrames)
{
    return static_cast<SynthCore*>(self)->renderSynth(out, maxFrames);
}

// The synthesizer's stream, with every event on its own frame; at another rate than the
// host's, frame 0 of the stream is the host's frame 0 and its events are rounded onto the
// stream's frames.
uint32_t SynthCore::renderSynth(float* out, uint32_t frames)
{
    uint32_t done = 0;
    while (done < frames) {
        while (!queue_.empty() && queue_.front().frame <= streamFrame_) {
            applyEvent(queue_.front());
            queue_.pop();
        }
        if (queuedBank_ != nullptr && synth_->getFrameRemaining() == 0) {
            replacedBank_ = useBank(queuedBank_);
            queuedBank_ = nullptr;
        }
        uint64_t until = streamFrame_ + (frames - done);
        if (!queue_.empty() && queue_.front().frame < until)
            until = queue_.front().frame;
        if (queuedBank_ != nullptr && streamFrame_ + uint32_t(synth_->getFrameRemaining()) < until)
            until = streamFrame_ + uint32_t(synth_->getFrameRemaining());
        const uint32_t k = uint32_t(until - streamFrame_);
        synth_->render(out + 2 * size_t(done), int32_t(k), nullptr, 0);
        done += k;
        streamFrame_ += k;
    }
    return frames;
}

void SynthCore::render(float* left, float* right, uint32_t frames)
{
    uint32_t done = std::min(frames, silentFrames_);
    std::fill(left, left + done, 0.0f);
    std::fill(right, right + done, 0.0f);
    silentFrames_ -= done;
    while (done < frames) {
        const uint32_t k = std::min(frames - done, SCRATCH_FRAMES);
        const uint32_t got = converter_->pull(scratch_, k);
        for (uint32_t i = 0; i < got; ++i) {
            left[done + i] = scratch_[2 * i];
            right[done + i] = scratch_[2 * i + 1];
        }
        for (uint32_t i = got; i < k; ++i)
            left[done + i] = right[done + i] = 0.0f;
        done += k;
    }
    hostFrame_ += frames;
}

}  // namespace tallisk
