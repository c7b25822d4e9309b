// What the patch designer's window shows on each page: the units as panels in the order the
// sound flows through them, each parameter by the key the bank names it with.
#pragma once

#include <string>
#include <vector>

#include "compiler/PatchSchema.h"

struct DesignerPanel {
    std::string title;  // the keys' group ("filter1"), or a name for the voice's own ones
    std::vector<const ParamInfo*> params;
};

struct DesignerPage {
    std::string title;
    bool global = false;  // the global block's, not the patch's
    bool routes = false;  // the modulation routes, which have no panels
    bool macros = false;  // the host's parameters and what each plays over
    std::vector<DesignerPanel> panels;
};

const std::vector<DesignerPage>& designerPages();
// The part of a key after its panel's group: "cutoff" of "filter1.cutoff".
std::string controlLabel(const DesignerPanel& panel, const ParamInfo& param);
