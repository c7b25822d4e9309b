// The instance: port handling, the event timing, the worker's bank loading and the state.
#include "plugin/SynthPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include "plugin/ProcessRate.h"
#include "dsp/RateConstants.h"

namespace {

enum WorkKind : uint32_t {
    WORK_LOAD = 1,  // a path follows; the reply carries the bank
    WORK_FREE = 2,  // a bank or converter the audio thread no longer uses
    WORK_RATE = 3,  // the synthesizer's rate asked for; the reply carries the converter
};

// Requests other than a load, and the worker's replies.
struct WorkMessage {
    uint32_t kind;
    uint32_t rate;
    uint32_t latency;
    PluginBank* bank;
    RateConverter* converter;
};

// The longest bank path a patch message may carry through the worker's ring.
constexpr uint32_t MAX_PATH_BYTES = 2048;
// soxr asks for the synthesizer's frames in pieces of at most this many.
constexpr uint32_t SOURCE_PIECE_FRAMES = 256;
// How long the converter is watched to learn how far ahead of its output it reads.
constexpr uint32_t LATENCY_PROBE_SECONDS = 4;
// Stream frames of reach allowed beyond what the dry run saw.
constexpr double LATENCY_MARGIN_FRAMES = 64;

const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri)
{
    for (; features != nullptr && *features != nullptr; ++features)
        if (std::strcmp((*features)->URI, uri) == 0)
            return *features;
    return nullptr;
}

void* featureData(const LV2_Feature* const* features, const char* uri)
{
    const LV2_Feature* feature = findFeature(features, uri);
    return feature != nullptr ? feature->data : nullptr;
}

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

SynthPlugin* SynthPlugin::create(double sampleRate, const LV2_Feature* const* features)
{
    std::unique_ptr<SynthPlugin> self(new SynthPlugin);
    self->map_ = static_cast<LV2_URID_Map*>(featureData(features, LV2_URID__map));
    self->schedule_ = static_cast<LV2_Worker_Schedule*>(featureData(features, LV2_WORKER__schedule));
    lv2_log_logger_init(&self->logger_, self->map_, static_cast<LV2_Log_Log*>(featureData(features, LV2_LOG__log)));
    if (self->map_ == nullptr || self->schedule_ == nullptr) {
        lv2_log_error(&self->logger_, "%s: the host offers no %s\n", SYNTH_PLUGIN_URI,
                      self->map_ == nullptr ? "URID map" : "worker");
        return nullptr;
    }
    if (!(std::isfinite(sampleRate) && sampleRate > 0.0)) {
        lv2_log_error(&self->logger_, "%s: unusable sample rate %f\n", SYNTH_PLUGIN_URI, sampleRate);
        return nullptr;
    }
    LV2_URID_Map* map = self->map_;
    Uris& u = self->uris_;
    u.atomPath = map->map(map->handle, LV2_ATOM__Path);
    u.atomUrid = map->map(map->handle, LV2_ATOM__URID);
    u.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    u.patchSet = map->map(map->handle, LV2_PATCH__Set);
    u.patchGet = map->map(map->handle, LV2_PATCH__Get);
    u.patchProperty = map->map(map->handle, LV2_PATCH__property);
    u.patchValue = map->map(map->handle, LV2_PATCH__value);
    u.bank = map->map(map->handle, BANK_PROPERTY_URI);
    lv2_atom_forge_init(&self->forge_, map);

    std::string error;
    self->bank_ = defaultPluginBank(error);
    if (self->bank_ == nullptr) {
        lv2_log_error(&self->logger_, "%s: %s\n", SYNTH_PLUGIN_URI, error.c_str());
        return nullptr;
    }
    self->hostRate_ = sampleRate;
    self->joined_ = true;
    self->synthRate_ = ProcessRate::join(SYNTH_STREAM_RATE);
    self->requestedRate_ = self->synthRate_;
    Engine engine{};
    if (!self->makeEngine(self->synthRate_, engine, error)) {
        lv2_log_error(&self->logger_, "%s: %s\n", SYNTH_PLUGIN_URI, error.c_str());
        return nullptr;
    }
    self->synth_ = std::make_unique<Synth>();
    self->useEngine(engine);
    return self.release();
}

SynthPlugin::~SynthPlugin()
{
    delete converter_;
    delete bank_;
    if (joined_)
        ProcessRate::leave();
}

bool SynthPlugin::makeEngine(uint32_t synthRate, Engine& engine, std::string& error)
{
    auto converter = std::make_unique<RateConverter>();
    if (!converter->open(synthRate, hostRate_, SOURCE_PIECE_FRAMES, &error, renderSource, this))
        return false;
    engine.synthRate = synthRate;
    engine.latency = converter->passesThrough() ? 0 : measureLatency(synthRate);
    engine.converter = converter.release();
    return true;
}

// Starts the synthesizer's stream afresh at the engine's rate; what sounded stops.
void SynthPlugin::useEngine(const Engine& engine)
{
    converter_ = engine.converter;
    synthRate_ = engine.synthRate;
    latency_ = engine.latency;
    converting_ = !converter_->passesThrough();
    startSynth();
    queue_.clear();
    streamStart_ = hostFrame_;
    streamFrame_ = 0;
    silentFrames_ = latency_;
}

// The converter reads the synthesizer's stream ahead of the output it gives, and the
// stream may hold only the events the host has sent. So the converted output starts late
// by enough host frames that the converter never reads past the current block's events,
// and the host is told that delay. How far soxr reads ahead depends only on the two rates,
// so a dry run over silence finds it.
uint32_t SynthPlugin::measureLatency(uint32_t synthRate) const
{
    struct Probe {
        uint64_t supplied = 0;
        static uint32_t fill(void* context, float* out, uint32_t maxFrames)
        {
            std::fill(out, out + 2 * size_t(maxFrames), 0.0f);
            static_cast<Probe*>(context)->supplied += maxFrames;
            return maxFrames;
        }
    };
    Probe probe;
    RateConverter dry;
    if (!dry.open(synthRate, hostRate_, SOURCE_PIECE_FRAMES, nullptr, Probe::fill, &probe))
        return 0;
    const double ratio = synthRate / hostRate_;
    const uint64_t outputs = uint64_t(hostRate_) * LATENCY_PROBE_SECONDS;
    double reach = 0.0;  // stream frames read beyond the output frame being made
    float frame[2];
    for (uint64_t d = 0; d < outputs; ++d) {
        dry.pull(frame, 1);
        reach = std::max(reach, double(probe.supplied) - double(d) * ratio);
    }
    // An event of the block's last frame may round half a stream frame earlier.
    return uint32_t(std::ceil((reach + LATENCY_MARGIN_FRAMES + 0.5) / ratio));
}

void SynthPlugin::startSynth()
{
    synth_->init(bank_->patchMap.data(), int32_t(synthRate_));
    synth_->setGlobals(bank_->globals.data());
    synth_->setSpeechTexts(bank_->textPointers);
    synth_->metersOff = true;
}

void SynthPlugin::connect(uint32_t port, void* data)
{
    switch (port) {
    case PORT_CONTROL:
        control_ = static_cast<const LV2_Atom_Sequence*>(data);
        break;
    case PORT_NOTIFY:
        notify_ = static_cast<LV2_Atom_Sequence*>(data);
        break;
    case PORT_OUT_LEFT:
        outLeft_ = static_cast<float*>(data);
        break;
    case PORT_OUT_RIGHT:
        outRight_ = static_cast<float*>(data);
        break;
    case PORT_LATENCY:
        latencyPort_ = static_cast<float*>(data);
        break;
    case PORT_HOST_RATE:
        hostRatePort_ = static_cast<const float*>(data);
        break;
    default:
        break;
    }
}

void SynthPlugin::activate()
{
    startSynth();
    converter_->reset();
    queue_.clear();
    hostFrame_ = 0;
    streamStart_ = 0;
    streamFrame_ = 0;
    silentFrames_ = latency_;
    notifyBank_ = true;
}

// The host's rate when the port asks for it and the synthesizer can run there.
uint32_t SynthPlugin::wantedRate() const
{
    if (hostRatePort_ == nullptr || !(*hostRatePort_ > 0.5f))
        return SYNTH_STREAM_RATE;
    if (hostRate_ != std::floor(hostRate_) || hostRate_ > MAX_SAMPLE_RATE)
        return SYNTH_STREAM_RATE;
    return uint32_t(hostRate_);
}

void SynthPlugin::queueMidi(uint64_t hostFrame, const uint8_t* message, uint32_t size)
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
    const uint64_t sinceStart = hostFrame - streamStart_;
    event.frame = converting_ ? uint64_t(std::llround(double(sinceStart) * synthRate_ / hostRate_)) : sinceStart;
    queue_.push(event);
}

void SynthPlugin::applyEvent(const QueuedEvent& event)
{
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

uint32_t SynthPlugin::renderSource(void* self, float* out, uint32_t maxFrames)
{
    return static_cast<SynthPlugin*>(self)->renderSynth(out, maxFrames);
}

// The synthesizer's stream, with every event on its own frame; at another rate than the
// host's, frame 0 of the stream is the host's frame 0 and its events are rounded onto the
// stream's frames.
uint32_t SynthPlugin::renderSynth(float* out, uint32_t frames)
{
    uint32_t done = 0;
    while (done < frames) {
        while (!queue_.empty() && queue_.front().frame <= streamFrame_) {
            applyEvent(queue_.front());
            queue_.pop();
        }
        uint64_t until = streamFrame_ + (frames - done);
        if (!queue_.empty() && queue_.front().frame < until)
            until = queue_.front().frame;
        const uint32_t k = uint32_t(until - streamFrame_);
        synth_->render(out + 2 * size_t(done), int32_t(k), nullptr, 0);
        done += k;
        streamFrame_ += k;
    }
    return frames;
}

void SynthPlugin::run(uint32_t frames)
{
    const uint32_t wanted = wantedRate();
    if (wanted != requestedRate_) {
        const WorkMessage request{WORK_RATE, wanted, 0, nullptr, nullptr};
        if (schedule_->schedule_work(schedule_->handle, sizeof request, &request) == LV2_WORKER_SUCCESS)
            requestedRate_ = wanted;
    }
    if (latencyPort_ != nullptr)
        *latencyPort_ = float(latency_);
    if (notify_ != nullptr) {
        const uint32_t capacity = notify_->atom.size;
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(notify_), capacity);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge_, &frame, 0);
        if (notifyBank_)
            writeBankValue();
        notifyBank_ = false;
        readControl();
        lv2_atom_forge_pop(&forge_, &frame);
    } else {
        readControl();  // a patch:Get then goes unanswered
    }

    uint32_t done = std::min(frames, silentFrames_);
    std::fill(outLeft_, outLeft_ + done, 0.0f);
    std::fill(outRight_, outRight_ + done, 0.0f);
    silentFrames_ -= done;
    while (done < frames) {
        const uint32_t k = std::min(frames - done, SCRATCH_FRAMES);
        const uint32_t got = converter_->pull(scratch_, k);
        for (uint32_t i = 0; i < got; ++i) {
            outLeft_[done + i] = scratch_[2 * i];
            outRight_[done + i] = scratch_[2 * i + 1];
        }
        for (uint32_t i = got; i < k; ++i)
            outLeft_[done + i] = outRight_[done + i] = 0.0f;
        done += k;
    }
    hostFrame_ += frames;
}

// Some hosts hand over sequences aligned to 4 bytes only, so the events' 64-bit times are
// copied out rather than read in place.
void SynthPlugin::readControl()
{
    if (control_ == nullptr)
        return;
    const auto* body = reinterpret_cast<const uint8_t*>(&control_->body);
    const uint32_t size = control_->atom.size;
    for (uint32_t at = sizeof(LV2_Atom_Sequence_Body); at + sizeof(LV2_Atom_Event) <= size;) {
        LV2_Atom_Event event;
        std::memcpy(&event, body + at, sizeof event);
        const uint8_t* data = body + at + sizeof event;
        if (event.body.size > size - at - sizeof event)
            break;
        if (event.body.type == uris_.midiEvent)
            queueMidi(hostFrame_ + uint64_t(event.time.frames), data, event.body.size);
        else if (lv2_atom_forge_is_object_type(&forge_, event.body.type))
            handleObject(reinterpret_cast<const LV2_Atom_Object*>(data - sizeof(LV2_Atom)));
        at += uint32_t(sizeof event) + lv2_atom_pad_size(event.body.size);
    }
}

void SynthPlugin::handleObject(const LV2_Atom_Object* object)
{
    if (object->body.otype == uris_.patchGet) {
        writeBankValue();
        return;
    }
    if (object->body.otype != uris_.patchSet)
        return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris_.patchProperty, &property, uris_.patchValue, &value, 0);
    if (property == nullptr || property->type != uris_.atomUrid ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris_.bank)
        return;
    if (value == nullptr || value->type != uris_.atomPath)
        return;
    scheduleLoad(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)), value->size);
}

bool SynthPlugin::scheduleLoad(const char* path, uint32_t length)
{
    // The atom's string ends with its terminator, which is not copied.
    while (length > 0 && path[length - 1] == '\0')
        --length;
    if (length == 0 || length > MAX_PATH_BYTES)
        return false;
    uint8_t message[sizeof(uint32_t) + MAX_PATH_BYTES];
    const uint32_t kind = WORK_LOAD;
    std::memcpy(message, &kind, sizeof kind);
    std::memcpy(message + sizeof kind, path, length);
    return schedule_->schedule_work(schedule_->handle, uint32_t(sizeof kind) + length, message) ==
           LV2_WORKER_SUCCESS;
}

// The bank property's value on the notify port: the chosen file, or nothing for the default.
void SynthPlugin::writeBankValue()
{
    if (notify_ == nullptr)
        return;
    lv2_atom_forge_frame_time(&forge_, 0);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge_, &frame, 0, uris_.patchSet);
    lv2_atom_forge_key(&forge_, uris_.patchProperty);
    lv2_atom_forge_urid(&forge_, uris_.bank);
    lv2_atom_forge_key(&forge_, uris_.patchValue);
    lv2_atom_forge_path(&forge_, bank_->path.c_str(), uint32_t(bank_->path.size()));
    lv2_atom_forge_pop(&forge_, &frame);
}

LV2_Worker_Status SynthPlugin::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                    uint32_t size, const void* data)
{
    uint32_t kind = 0;
    if (size < sizeof kind)
        return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&kind, data, sizeof kind);
    if (kind == WORK_LOAD) {
        const std::string path(static_cast<const char*>(data) + sizeof kind, size - sizeof kind);
        std::string error;
        PluginBank* bank = loadPluginBank(path, error);
        if (bank == nullptr) {
            lv2_log_error(&logger_, "%s: the bank was not loaded, the previous one plays on: %s\n",
                          SYNTH_PLUGIN_URI, error.c_str());
            return LV2_WORKER_SUCCESS;
        }
        const WorkMessage ready{WORK_LOAD, 0, 0, bank, nullptr};
        if (respond(handle, sizeof ready, &ready) != LV2_WORKER_SUCCESS) {
            delete bank;
            return LV2_WORKER_ERR_NO_SPACE;
        }
        std::lock_guard<std::mutex> hold(sessionLock_);
        sessionPath_ = path;
        return LV2_WORKER_SUCCESS;
    }
    if (size != sizeof(WorkMessage))
        return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    if (kind == WORK_FREE) {
        delete message.bank;
        delete message.converter;
        return LV2_WORKER_SUCCESS;
    }
    if (kind != WORK_RATE)
        return LV2_WORKER_ERR_UNKNOWN;
    if (!ProcessRate::change(message.rate)) {
        lv2_log_warning(&logger_, "%s: other instances in this process render at another rate; the synthesizer "
                                  "cannot change to %u Hz\n",
                        SYNTH_PLUGIN_URI, unsigned(message.rate));
        return LV2_WORKER_SUCCESS;
    }
    Engine engine{};
    std::string error;
    if (!makeEngine(message.rate, engine, error)) {
        lv2_log_error(&logger_, "%s: %s\n", SYNTH_PLUGIN_URI, error.c_str());
        return LV2_WORKER_SUCCESS;
    }
    const WorkMessage ready{WORK_RATE, engine.synthRate, engine.latency, nullptr, engine.converter};
    if (respond(handle, sizeof ready, &ready) != LV2_WORKER_SUCCESS) {
        delete engine.converter;
        return LV2_WORKER_ERR_NO_SPACE;
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status SynthPlugin::workResponse(uint32_t size, const void* data)
{
    if (size != sizeof(WorkMessage))
        return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    WorkMessage old{WORK_FREE, 0, 0, nullptr, nullptr};
    if (message.kind == WORK_LOAD) {
        old.bank = bank_;
        useBank(message.bank);
    } else if (message.kind == WORK_RATE) {
        old.converter = converter_;
        useEngine({message.converter, message.rate, message.latency});
    } else {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    // Should the worker's ring be full, the old one is kept rather than freed here.
    schedule_->schedule_work(schedule_->handle, sizeof old, &old);
    return LV2_WORKER_SUCCESS;
}

// Notes that sound go on with the new bank's patches; the programs and controllers stay.
void SynthPlugin::useBank(PluginBank* bank)
{
    bank_ = bank;
    synth_->patchMap = bank_->patchMap.data();
    synth_->setGlobals(bank_->globals.data());
    synth_->setSpeechTexts(bank_->textPointers);
    notifyBank_ = true;
}

LV2_State_Status SynthPlugin::save(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                                   const LV2_Feature* const* features)
{
    std::string path;
    {
        std::lock_guard<std::mutex> hold(sessionLock_);
        path = sessionPath_;
    }
    if (path.empty())
        return LV2_STATE_SUCCESS;  // the default bank: nothing to remember
    auto* mapPath = static_cast<LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
    auto* freePath = static_cast<LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
    char* abstract = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    const char* value = abstract != nullptr ? abstract : path.c_str();
    const LV2_State_Status status = store(handle, uris_.bank, value, std::strlen(value) + 1, uris_.atomPath,
                                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (abstract != nullptr) {
        if (freePath != nullptr)
            freePath->free_path(freePath->handle, abstract);
        else
            std::free(abstract);
    }
    return status;
}

// The host calls this while run is not running, so the bank goes in place at once.
LV2_State_Status SynthPlugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                                      const LV2_Feature* const* features)
{
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* value = retrieve(handle, uris_.bank, &size, &type, &flags);
    std::string error;
    PluginBank* bank = nullptr;
    if (value == nullptr) {
        bank = defaultPluginBank(error);
    } else if (type != uris_.atomPath) {
        error = "the saved bank is not a path";
    } else {
        std::string path(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
        auto* mapPath = static_cast<LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
        auto* freePath = static_cast<LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
        if (mapPath != nullptr) {
            if (char* absolute = mapPath->absolute_path(mapPath->handle, path.c_str())) {
                path = absolute;
                if (freePath != nullptr)
                    freePath->free_path(freePath->handle, absolute);
                else
                    std::free(absolute);
            }
        }
        bank = loadPluginBank(path, error);
    }
    if (bank == nullptr) {
        lv2_log_error(&logger_, "%s: the saved bank was not restored, the previous one plays on: %s\n",
                      SYNTH_PLUGIN_URI, error.c_str());
        return LV2_STATE_ERR_UNKNOWN;
    }
    {
        std::lock_guard<std::mutex> hold(sessionLock_);
        sessionPath_ = bank->path;
    }
    PluginBank* old = bank_;
    useBank(bank);
    delete old;
    return LV2_STATE_SUCCESS;
}
