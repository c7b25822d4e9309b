// What the LV2 plugin offers its window, which the host lets reach the instance and the
// plugin's extension data: the window needs to know nothing of the instance but this.
#pragma once

#define SYNTH_PLUGIN_URI "urn:quelvane:synth"
#define SYNTH_UI_URI SYNTH_PLUGIN_URI "#ui"
#define SYNTH_DESIGNER_ACCESS_URI SYNTH_PLUGIN_URI "#designer-access"


namespace tallisk {

class DesignerSession;

// The first of the designer's macros' control ports, one a macro in order.
constexpr unsigned SYNTH_MACRO_PORT = 7;

struct Lv2DesignerAccess {
    // The instance's session; its document only with the session's lock held.
    DesignerSession& (*session)(void* instance);
};

}  // namespace tallisk
