// The conversions follow the synthesizer's curves at 44100 Hz; times and frequencies are
// rounded to what an ear can tell apart.
#include "plugin/ParamText.h"

#include <cmath>
#include <cstdio>

namespace {

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}
bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

std::string format(const char* pattern, double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string hertz(double hz) { return hz >= 1000.0 ? format("%.2f kHz", hz / 1000.0) : format("%.3g Hz", hz); }
std::string milliseconds(double ms) { return ms >= 1000.0 ? format("%.2f s", ms / 1000.0) : format("%.3g ms", ms); }
std::string decibels(double gain) { return gain <= 0.0 ? "-inf dB" : format("%+.1f dB", 20.0 * std::log10(gain)); }
std::string signedWhole(int v, const char* unit) { return (v > 0 ? "+" : "") + std::to_string(v) + unit; }

constexpr double STREAM_RATE = 44100.0;

}  // namespace

std::string paramText(std::string_view key, const ParamInfo& param, uint8_t value)
{
    if (param.style == ParamStyle::Flag)
        return value == 0 ? "off" : "on";
    if (param.style == ParamStyle::Named)
        return value < param.names->size() && !(*param.names)[value].empty() ? (*param.names)[value]
                                                                              : std::to_string(value);
    const double v = value;
    const bool oscillator = startsWith(key, "osc");
    if (key == "transpose" || (oscillator && endsWith(key, ".transpose")))
        return signedWhole(value - 64, " st");
    if (oscillator && endsWith(key, ".detune"))
        return format("%+.0f ct", (v - 64.0) * 100.0 / 128.0);
    if (startsWith(key, "filter") && endsWith(key, ".cutoff"))
        return hertz(440.0 * std::exp2((v - 64.0) / 12.8));
    if (startsWith(key, "env")) {
        if (endsWith(key, ".attack"))
            return value == 0 ? "0 ms" : milliseconds(23.0 * std::exp2(3.0 * (v - 32.0) / 32.0));
        if (endsWith(key, ".decay") || endsWith(key, ".release"))
            return milliseconds(130.0 * std::exp2((v - 64.0) / 11.6));
        if (endsWith(key, ".sustain"))
            return decibels(v / 128.0);
    }
    if (startsWith(key, "lfo") && endsWith(key, ".rate"))
        return hertz(2.7 * std::exp2((v - 64.0) / 12.85));
    if (key == "channel.volume")
        return decibels(0.6 * v / 128.0);
    if (key == "panning")
        return value == 64 ? "centre" : (value < 64 ? "L " : "R ") + std::to_string(std::abs(value - 64));
    if (endsWith(key, "_delay")) {
        const double samples = startsWith(key, "chorus") ? 8.0 : 248.0;
        return milliseconds(v * samples * 1000.0 / STREAM_RATE);
    }
    if (key == "polyphony")
        return std::to_string(value) + (value == 1 ? " voice" : " voices");
    return std::to_string(value);
}

std::string routeAmountText(uint8_t amount) { return format("%+.0f %%", (double(amount) - 64.0) * 100.0 / 64.0); }
