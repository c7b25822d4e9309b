// Writes a patch bank as TOML, each patch stating only what differs from the defaults.
#include "compiler/PatchBankWriter.h"

#include <utility>

#include "synth/Patch.h"

std::string paramValueText(const ParamInfo& param, uint8_t value)
{
    if (param.style == ParamStyle::Flag && value <= 1)
        return value ? "true" : "false";
    if (param.style == ParamStyle::Named && value < param.names->size() && !(*param.names)[value].empty())
        return quoted((*param.names)[value]);
    return std::to_string(value);
}

namespace {

bool writeParams(std::string& out, const std::vector<ParamInfo>& params, const uint8_t* bytes,
                 const std::string& owner, std::string& error)
{
    for (const ParamInfo& p : params) {
        const uint8_t v = bytes[p.index];
        if (v > MAX_PARAM_VALUE) {
            error = owner + ": " + p.key + " holds " + std::to_string(v) + "; a bank holds 0 to 127";
            return false;
        }
        if (v != p.initial)
            out += p.key + " = " + paramValueText(p, v) + "\n";
    }
    return true;
}

} // namespace

bool writePatchBank(const PatchBank& bank, std::string& text, std::string& error)
{
    std::string out;
    std::string globals;
    if (bank.globals.size() < GLOBAL_PARAM_COUNT) {
        error = "the global block holds " + std::to_string(bank.globals.size()) + " bytes, not " +
                std::to_string(GLOBAL_PARAM_COUNT);
        return false;
    }
    if (!writeParams(globals, globalParams(), bank.globals.data(), "globals", error))
        return false;
    if (!globals.empty())
        out += "[globals]\n" + globals;

    if (!bank.speechTexts.empty()) {
        out += std::string(out.empty() ? "" : "\n") + "[speech]\ntexts = [\n";
        for (size_t i = 0; i < bank.speechTexts.size(); ++i) {
            if (!isSpeechText(bank.speechTexts[i])) {
                error = "speech text " + std::to_string(i) + " holds a character that is not printable ASCII";
                return false;
            }
            out += "    " + quoted(bank.speechTexts[i]) + ",\n";
        }
        out += "]\n";
    }

    for (const BankPatch& p : bank.patches) {
        const std::string owner = "program " + std::to_string(p.program);
        const Patch patch{p.bytes.data()};
        if (p.bytes.size() < PATCH_HEADER_SIZE || p.bytes.size() != patch.size()) {
            error = owner + ": " + std::to_string(p.bytes.size()) + " bytes are no whole patch";
            return false;
        }
        out += std::string(out.empty() ? "" : "\n") + "[[patch]]\nprogram = " + std::to_string(p.program) + "\n";
        if (!p.name.empty())
            out += "name = " + quoted(p.name) + "\n";
        if (!writeParams(out, patchParams(), p.bytes.data(), owner, error))
            return false;

        std::vector<BankRoute> routeList;
        for (uint32_t r = 0; r < patch.routeCount(); ++r) {
            const ModRoute route = patch.route(r);
            routeList.push_back({route.source, route.amount, route.destination});
        }
        if (routeList == defaultRoutes())
            continue;
        out += routeList.empty() ? "routes = []\n" : "routes = [\n";
        for (size_t i = 0; i < routeList.size(); ++i) {
            const BankRoute& r = routeList[i];
            const std::string where = owner + ": route " + std::to_string(i) + ": ";
            const ParamInfo* dest = patchParamAt(r.dest);
            if (r.source >= modSourceNames().size()) {
                error = where + "source " + std::to_string(r.source) + " has no name";
                return false;
            }
            if (r.amount > MAX_PARAM_VALUE) {
                error = where + "amount " + std::to_string(r.amount) + " is outside 0..127";
                return false;
            }
            if (dest == nullptr || r.dest == POLYPHONY_INDEX) {
                error = where + "destination " + std::to_string(r.dest) + " is no parameter a route can change";
                return false;
            }
            out += "    { source = " + quoted(modSourceNames()[r.source]) + ", amount = " + std::to_string(r.amount) +
                   ", dest = " + quoted(dest->key) + " },\n";
        }
        if (!routeList.empty())
            out += "]\n";
    }
    text = std::move(out);
    return true;
}
