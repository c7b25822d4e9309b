// A small LV2 host on lilv for the plugin's tests: it finds the plugin through LV2_PATH,
// offers the URID map, a worker, a log and state, and runs the instance in blocks of any
// size with MIDI placed on exact frames.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "tests/plugin/SequencedMidi.h"


class LilvHostWorld {
public:
    LilvHostWorld();
    ~LilvHostWorld();
    LilvHostWorld(const LilvHostWorld&) = delete;
    LilvHostWorld& operator=(const LilvHostWorld&) = delete;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;  // null when LV2_PATH does not lead to it
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    LV2_URID uri(const char* text);
    const char* uriOf(LV2_URID id) const;

private:
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::unique_ptr<std::string>> names_;
};

class PluginHost {
public:
    PluginHost(LilvHostWorld& world, double rate);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    bool ok() const { return instance_ != nullptr; }
    // Runs `frames` frames in blocks of `block`, sending the events that fall in each
    // block; returns the interleaved stereo output. Worker replies are delivered before
    // each block, as hosts do between cycles.
    std::vector<float> render(uint64_t frames, uint32_t block, const std::vector<TimedMidi>& events);
    // Sends patch:Set of the bank property with this path in the next block.
    void setBank(const std::string& path) { pendingBank_ = path; hasPendingBank_ = true; }
    void askBank() { askBank_ = true; }
    // Runs the worker's queued jobs until none is left (the plugin may queue more).
    void runWorker();
    // Deactivates and activates the instance: the host's stream starts again at frame 0.
    void restart();
    void deliverResponses();
    // Paths reported on the notify port so far.
    const std::vector<std::string>& reportedBanks() const { return reportedBanks_; }
    // How often the notify port said that the state changed.
    int stateChanges() const { return stateChanges_; }
    const std::vector<std::string>& log() const { return log_; }
    float latency() const { return latency_; }
    // The host_rate control port's value.
    void renderAtHostRate(bool on) { hostRatePort_ = on ? 1.0f : 0.0f; }
    // The program port's value, as a preset sets it.
    void setProgramPort(float value) { programPort_ = value; }
    // A macro port's value, as a host automates it.
    void setMacroPort(int macro, float value) { macroPorts_[macro] = value; }
    uint64_t position() const { return position_; }

    LilvInstance* instance() { return instance_; }
    const LV2_Feature* const* features() const { return features_; }

    // Counts allocations made inside the plugin's run and worker replies when on.
    bool countAllocations = false;
    uint64_t allocationsInRun = 0;

private:
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
    static int logVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap);
    void runBlock(uint32_t frames, const std::vector<TimedMidi>& events, size_t& next, float* out);
    void readNotify();

    LilvHostWorld& world_;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    LV2_Worker_Schedule schedule_{};
    LV2_Log_Log logFeature_{};
    LV2_Feature mapFeature_{}, unmapFeature_{}, scheduleFeature_{}, logFeatureEntry_{};
    const LV2_Feature* features_[5] = {};
    std::deque<std::vector<uint8_t>> requests_;
    std::deque<std::vector<uint8_t>> responses_;
    std::vector<std::string> log_;
    std::vector<std::string> reportedBanks_;
    int stateChanges_ = 0;
    std::vector<uint64_t> control_;  // aligned atom buffers
    std::vector<uint64_t> notify_;
    std::vector<float> left_, right_;
    float latency_ = 0;
    float hostRatePort_ = 0;
    float programPort_ = 0;
    static constexpr uint32_t MACRO_PORTS = 8;
    float macroPorts_[MACRO_PORTS] = {};
    LV2_Atom_Forge forge_{};
    std::string pendingBank_;
    bool hasPendingBank_ = false;
    bool askBank_ = false;
    uint64_t position_ = 0;
};
