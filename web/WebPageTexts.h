// The web page's texts as songtool carries them: the page with its markers, and its scripts.
#pragma once

#include <string_view>

namespace tallisk {

std::string_view webPageHtml();
std::string_view webPageScript();
std::string_view webModuleScript();
std::string_view webWorkletScript();
std::string_view webWorkerScript();

}  // namespace tallisk
