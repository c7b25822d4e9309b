// The web page's text: songtool's copy of the page with the module, the song and the scripts
// put in at its markers.
#include "tools/WebPage.h"

#include <stdexcept>
#include <utility>

#include "web/WebPageTexts.h"

namespace tallisk {

std::string base64(const uint8_t* data, size_t size)
{
    static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t a = data[i], b = i + 1 < size ? data[i + 1] : 0, c = i + 2 < size ? data[i + 2] : 0;
        const uint32_t word = a << 16 | b << 8 | c;
        out += DIGITS[word >> 18];
        out += DIGITS[(word >> 12) & 63];
        out += i + 1 < size ? DIGITS[(word >> 6) & 63] : '=';
        out += i + 2 < size ? DIGITS[word & 63] : '=';
    }
    return out;
}

std::string htmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string webPageText(const std::string& moduleGz, const std::vector<uint8_t>& payload, const std::string& label,
                        const std::string& title)
{
    // Each marker once, in the page's order: what goes in is never searched again.
    const std::pair<const char*, std::string> parts[] = {
        {"@TITLE@", htmlEscaped(title)},
        {"@LABEL@", htmlEscaped(label)},
        {"@MODULE@", base64(reinterpret_cast<const uint8_t*>(moduleGz.data()), moduleGz.size())},
        {"@PAYLOAD@", base64(payload.data(), payload.size())},
        {"@MODULE_SCRIPT@", std::string(webModuleScript())},
        {"@WORKLET_SCRIPT@", std::string(webWorkletScript())},
        {"@WORKER_SCRIPT@", std::string(webWorkerScript())},
        {"@PAGE_SCRIPT@", std::string(webPageScript())},
    };
    const std::string_view page = webPageHtml();
    std::string out;
    size_t from = 0;
    for (const auto& [marker, text] : parts) {
        const size_t at = page.find(marker, from);
        if (at == std::string_view::npos)
            throw std::logic_error(std::string("the page has no marker ") + marker);
        out.append(page.substr(from, at - from));
        out += text;
        from = at + std::string_view(marker).size();
    }
    out.append(page.substr(from));
    return out;
}

}  // namespace tallisk
