// The pages made from the synthesizer's own unit lists, which already run in the order of the
// sound: pitch, oscillators, filters, distortion, envelopes, LFOs, then the channel strip.
#include "plugin/DesignerPages.h"

#include "synth/PatchLayout.h"

namespace {

const ParamInfo* paramAt(const std::vector<ParamInfo>& params, int index)
{
    for (const ParamInfo& p : params)
        if (p.index == index)
            return &p;
    return nullptr;
}

// The voice's and the channel's ungrouped parameters, named for what they are.
std::string ungroupedTitle(const UnitPlacement& unit)
{
    const std::string first = unit.params.front().name;
    if (first == "panning")
        return "voice";
    if (first == "filter_routing")
        return "filter routing";
    if (first == "key_sync")
        return "key sync";
    return first;
}

void addUnits(DesignerPage& page, const std::vector<UnitPlacement>& units, const std::vector<ParamInfo>& params)
{
    for (const UnitPlacement& unit : units) {
        const std::string title = unit.group.empty() ? ungroupedTitle(unit) : unit.group;
        if (page.panels.empty() || page.panels.back().title != title)
            page.panels.push_back({title, {}});
        for (size_t i = 0; i < unit.params.size(); ++i)
            if (const ParamInfo* p = paramAt(params, unit.first + int(i)))
                page.panels.back().params.push_back(p);
    }
}

std::vector<DesignerPage> makePages()
{
    const std::vector<UnitPlacement>& layout = patchLayout();
    std::vector<UnitPlacement> voice, strip;
    bool inStrip = false;
    for (const UnitPlacement& unit : layout) {
        inStrip = inStrip || unit.group == "channel";
        (inStrip ? strip : voice).push_back(unit);
    }
    std::vector<DesignerPage> pages(5);
    pages[0].title = "Voice";
    addUnits(pages[0], voice, patchParams());
    pages[1].title = "Routes";
    pages[1].routes = true;
    pages[2].title = "Channel strip";
    addUnits(pages[2], strip, patchParams());
    pages[3].title = "Master";
    pages[3].global = true;
    addUnits(pages[3], globalLayout(), globalParams());
    pages[4].title = "Macros";
    pages[4].macros = true;
    return pages;
}

}  // namespace

const std::vector<DesignerPage>& designerPages()
{
    static const std::vector<DesignerPage> pages = makePages();
    return pages;
}

std::string controlLabel(const DesignerPanel& panel, const ParamInfo& param)
{
    const std::string prefix = panel.title + ".";
    return param.key.compare(0, prefix.size(), prefix) == 0 ? param.key.substr(prefix.size()) : param.key;
}
