// The patch bank's keys, flattened from the synthesizer's unit lists.
#include "compiler/PatchSchema.h"

#include <cstdio>

#include "synth/Channel.h"
#include "synth/Modulation.h"
#include "synth/Patch.h"

namespace tallisk {

namespace {

std::vector<ParamInfo> flatten(const std::vector<UnitPlacement>& layout)
{
    std::vector<ParamInfo> out;
    for (const UnitPlacement& unit : layout) {
        int index = unit.first;
        for (const UnitParam& p : unit.params)
            out.push_back({unit.group.empty() ? p.name : unit.group + "." + p.name, index++, p.initial, p.style,
                           p.names});
    }
    return out;
}

} // namespace

const std::vector<ParamInfo>& patchParams()
{
    static const std::vector<ParamInfo> params = flatten(patchLayout());
    return params;
}

const std::vector<ParamInfo>& globalParams()
{
    static const std::vector<ParamInfo> params = flatten(globalLayout());
    return params;
}

const std::vector<BankRoute>& defaultRoutes()
{
    static const std::vector<BankRoute> routes = {
        {uint8_t(MOD_SRC_CONTROLLER + 6), 127, uint8_t(FIRST_CHANNEL_PARAM + CHANNEL_VOLUME)}};
    return routes;
}

std::vector<uint8_t> initPatch()
{
    std::vector<uint8_t> bytes(PATCH_HEADER_SIZE, 0);
    for (const ParamInfo& p : patchParams())
        bytes[p.index] = p.initial;
    bytes[MOD_COUNT_INDEX] = uint8_t(defaultRoutes().size());
    for (const BankRoute& r : defaultRoutes())
        bytes.insert(bytes.end(), {r.source, r.amount, r.dest});
    return bytes;
}

std::vector<uint8_t> initGlobals()
{
    std::vector<uint8_t> bytes(GLOBAL_PARAM_COUNT, 0);
    for (const ParamInfo& p : globalParams())
        bytes[p.index] = p.initial;
    return bytes;
}

const ParamInfo* findParam(const std::vector<ParamInfo>& params, std::string_view key)
{
    for (const ParamInfo& p : params)
        if (p.key == key)
            return &p;
    return nullptr;
}

const ParamInfo* patchParamAt(int index)
{
    for (const ParamInfo& p : patchParams())
        if (p.index == index)
            return &p;
    return nullptr;
}

int findName(const std::vector<std::string>& names, std::string_view name)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty() && names[i] == name)
            return int(i);
    return -1;
}

std::string joinNames(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        if (!n.empty())
            out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    char escape[16];
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
            continue;
        }
        uint32_t code = c;
        size_t length = 1;
        if (c >= 0xF0)
            code = c & 0x07, length = 4;
        else if (c >= 0xE0)
            code = c & 0x0F, length = 3;
        else if (c >= 0xC0)
            code = c & 0x1F, length = 2;
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08X" : "\\u%04X", unsigned(code));
        out += escape;
        i += length;
    }
    return out + "\"";
}

}  // namespace tallisk
