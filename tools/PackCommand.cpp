// songtool pack: the image checked, the window program copied without any song it carried,
// the image, title and web address appended, the result written whole and executable.
#include "tools/PackCommand.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <unistd.h>
#include <utility>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "compiler/WholeFile.h"
#include "player/SongPayload.h"
#include "player/SongPlayer.h"
#include "tools/Commands.h"
#include "tools/CompoPacker.h"
#include "tools/ImageFile.h"
#include "tools/WebPage.h"

namespace tallisk {

namespace {

#if defined(_WIN32)
constexpr const char* TEMPLATE_NAME = "tallisk.exe";
#else
constexpr const char* TEMPLATE_NAME = "tallisk";
#endif
constexpr const char* WINDOWS_TEMPLATE_NAME = "tallisk.exe";
constexpr const char* WINDOWS_BUILD_FOLDER = "build-win64";
constexpr const char* PACK_EXAMPLE =
    "songtool build song.mid -o song.song && songtool pack song.song -o mysong --title \"My Song\" && ./mysong";
// Far above the window program's size; keeps a wrong file from filling memory.
constexpr size_t MAX_TEMPLATE_FILE = size_t(256) << 20;
constexpr const char* WEB_MODULE_NAME = "songweb.wasm.gz";
constexpr const char* WEB_BUILD_FOLDER = "build-web";
constexpr size_t MAX_WEB_MODULE_FILE = size_t(64) << 20;

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string fileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

#if defined(_WIN32)
// Windows marks no file executable: a program is a file of that name.
bool executable(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string canonical(const std::string& path)
{
    char resolved[MAX_PATH];
    return ::_fullpath(resolved, path.c_str(), sizeof resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string ownPath()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}
#else
bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string ownPath() { return canonical("/proc/self/exe"); }
#endif

} // namespace

std::string findPackTemplate(bool windows)
{
    const std::string self = ownPath();
    const std::string name = windows ? WINDOWS_TEMPLATE_NAME : TEMPLATE_NAME;
    const std::string buildTree = self.empty() ? std::string() : directoryOf(directoryOf(self));
    std::string candidates[] = {
        self.empty() ? std::string() : directoryOf(self) + "/" + name,
        buildTree.empty() ? std::string() : buildTree + "/app/" + name,
        buildTree.empty() || !windows ? std::string()
                                      : directoryOf(buildTree) + "/" + WINDOWS_BUILD_FOLDER + "/app/" + name,
        std::string(SONG_INSTALL_BINDIR) + "/" + name,
    };
    for (const std::string& candidate : candidates)
        if (!candidate.empty() && executable(candidate))
            return candidate;
    return {};
}

std::string findWebModule()
{
    const std::string self = ownPath();
    const std::string buildTree = self.empty() ? std::string() : directoryOf(directoryOf(self));
    const std::string candidates[] = {
        buildTree.empty() ? std::string() : directoryOf(buildTree) + "/" + WEB_BUILD_FOLDER + "/web/" + WEB_MODULE_NAME,
        std::string(SONG_INSTALL_DATADIR) + "/" + WEB_MODULE_NAME,
    };
    for (const std::string& candidate : candidates)
        if (!candidate.empty() && ::access(candidate.c_str(), R_OK) == 0)
            return candidate;
    return {};
}

namespace {

int packWebPage(const PackOptions& o, const SongPayload& payload, std::ostream& log)
{
    const std::string module = o.webModulePath.empty() ? findWebModule() : o.webModulePath;
    if (module.empty())
        return fail(log, std::string("cannot find the web page's module ") + WEB_MODULE_NAME + " in " + WEB_BUILD_FOLDER +
                             "/web beside the build tree or in " + SONG_INSTALL_DATADIR +
                             " (make web builds it, with Emscripten)");
    std::string moduleBytes, error;
    if (!readWholeFile(module, MAX_WEB_MODULE_FILE, moduleBytes, error))
        return fail(log, error);
    if (moduleBytes.size() < 18 || uint8_t(moduleBytes[0]) != 0x1F || uint8_t(moduleBytes[1]) != 0x8B)
        return fail(log, module + ": not a gzipped WebAssembly module");
    const std::string label = payload.webAddress.empty() ? payload.title : payload.webAddress;
    const std::string page = webPageText(moduleBytes, encodePayload(payload), label, payload.title);
    if (!writeFileReplacing(o.output, page, error))
        return fail(log, error);
    log << o.output << ": " << page.size() << " bytes, a web page with " << o.image << " (" << payload.image.size()
        << " bytes), labelled \"" << label << "\"\n";
    return 0;
}

} // namespace

int PackOptions::run(std::ostream& log) const
{
    std::string error;
    SongPayload payload;
    payload.title = title.empty() ? fileName(image) : title;
    payload.webAddress = webAddress;
    for (const auto& [text, option] : {std::pair{&payload.title, "--title"}, std::pair{&payload.webAddress, "--web-address"}}) {
        const std::string fault = checkPayloadText(*text);
        if (!fault.empty())
            return fail(log, std::string(option) + " " + (text == &payload.title && title.empty() ? "(the image's file name) " : "") +
                                 fault);
    }

    if (webPage || compo) {
        if (!checkOutput(output, {image}, error))
            return fail(log, error);
        ImageFile file;
        if (!file.open(image, DEFAULT_SAMPLE_RATE, error))
            return fail(log, error);
        if (compo)
            return packCompoProgram(file.bytes, payload.webAddress.empty() ? payload.title : payload.webAddress, output,
                                    log);
        payload.image = std::move(file.bytes);
        return packWebPage(*this, payload, log);
    }
    const std::string program = templatePath.empty() ? findPackTemplate(windows) : templatePath;
    if (program.empty())
        return fail(log, std::string("cannot find the window program ") +
                             (windows ? WINDOWS_TEMPLATE_NAME : TEMPLATE_NAME) + " beside songtool, in the build tree" +
                             (windows ? std::string(", in ") + WINDOWS_BUILD_FOLDER + "/app" : std::string()) +
                             " or in " + SONG_INSTALL_BINDIR + (windows ? " (make windows builds it)" : ""));
    const std::string programReal = canonical(program), outputReal = canonical(output);
    if (!outputReal.empty() && outputReal == programReal)
        return fail(log, output + ": is the window program that packing copies; choose another name");
    if (!checkOutput(output, {image}, error))
        return fail(log, error);
    ImageFile file;
    if (!file.open(image, DEFAULT_SAMPLE_RATE, error))
        return fail(log, error);
    std::string programBytes;
    if (!readWholeFile(program, MAX_TEMPLATE_FILE, programBytes, error))
        return fail(log, error);
    const auto* bytes = reinterpret_cast<const uint8_t*>(programBytes.data());
    size_t end = 0;
    if (!programEnd(bytes, programBytes.size(), end, error))
        return fail(log, program + ": " + error);

    size_t mark = 0;
    if (!findPackMark(bytes, end, mark))
        return fail(log, program + ": not the window program (it has no mark for a packed song)");

    payload.image = std::move(file.bytes);
    // Whatever song the copied program carried after its end is left behind.
    std::vector<uint8_t> packed(bytes, bytes + end);
    packed[mark + PACK_MARK_BYTES - 1] = 1;
    const std::vector<uint8_t> appended = encodePayload(payload);
    packed.insert(packed.end(), appended.begin(), appended.end());
    if (!writeFileReplacing(output, packed.data(), packed.size(), error, 0777))
        return fail(log, error);
    warnSoundFileName(log, output, "a program");
    log << output << ": " << packed.size() << " bytes, the window program with " << image << " ("
        << payload.image.size() << " bytes), labelled \"" << (payload.webAddress.empty() ? payload.title : payload.webAddress)
        << "\"\n";
    return 0;
}

void addPackCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<PackOptions>();
    CLI::App* pack = app.add_subcommand("pack", "Make a song image into a program of its own: the window with that song.");
    pack->add_option("IMAGE", o->image, "song image file (checked like any image)")->required();
    pack->add_option("-o,--output", o->output, "program to write (replaced only when complete)")->required();
    pack->add_option("--title", o->title, "the song's title on the window's label (default: the image's file name)");
    pack->add_option("--web-address", o->webAddress, "a web address the label shows in place of the title");
    CLI::Option* templateOption =
        pack->add_option("--template", o->templatePath, "the window program to copy (default: the one installed with songtool)");
    pack->add_flag("--windows", o->windows,
                   "make a Windows program: copy tallisk.exe, from beside songtool or the Windows build (make windows)")
        ->excludes(templateOption);
    CLI::Option* webOption =
        pack->add_flag("--web", o->webPage,
                       "make a web page (NAME.html) that plays the song in a browser, from a disk or a server; "
                       "its module comes from make web")
            ->excludes(templateOption)
            ->excludes("--windows");
    pack->add_option("--web-module", o->webModulePath, "the gzipped WebAssembly module the page carries (default: make web's)")
        ->needs(webOption);
    pack->add_flag("--compo", o->compo,
                   "make a Windows program of at most 32 KiB: the compo build's program, packed (make compo)")
        ->excludes(templateOption)
        ->excludes("--windows")
        ->excludes(webOption);
    pack->footer(PACK_EXAMPLE);
    app.footer(std::string("From a MIDI file to a program of its own:\n  ") + PACK_EXAMPLE);
    commands.add(pack, [o](std::ostream& log) { return o->run(log); });
}

}  // namespace tallisk
