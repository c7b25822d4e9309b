// pack --compo: the compo build's two programs found, the song packed behind them, and where
// the bytes went.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

#include "player/SongPlayer.h"

#include "compiler/WholeFile.h"
#include "tools/CompoPacker.h"
#include "tools/PackCommand.h"

namespace tallisk {

namespace {

constexpr const char* PROGRAM_NAME = "compo_program.exe";
constexpr const char* UNPACKER_NAME = "compo_unpacker.exe";
constexpr const char* COMPO_BUILD_FOLDER = "build-compo";
constexpr size_t MAX_PROGRAM_FILE = size_t(16) << 20;

// Beside songtool (an install), else in the compo build beside the build tree.
std::string findCompoFolder()
{
    std::error_code ignored;
#if defined(_WIN32)
    const std::filesystem::path self;
#else
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
#endif
    if (self.empty())
        return {};
    const std::filesystem::path candidates[] = {self.parent_path(),
                                                self.parent_path().parent_path().parent_path() / COMPO_BUILD_FOLDER};
    for (const auto& folder : candidates)
        if (std::filesystem::exists(folder / PROGRAM_NAME, ignored) && std::filesystem::exists(folder / UNPACKER_NAME, ignored))
            return folder.string();
    return {};
}

std::string kilobytes(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", bytes);
    return text;
}

// The frames of the song, rendered as the small program renders it, whose output was not
// finite. That program carries no repair of the units, so such a song would stay silent there.
uint64_t nonFiniteFrames(const std::vector<uint8_t>& image)
{
    auto player = std::make_unique<SongPlayer>();
    std::string error;
    if (!player->open(image.data(), DEFAULT_SAMPLE_RATE, error))
        return 0;
    player->play(0);
    constexpr uint32_t BLOCK = 4096;
    std::vector<float> block(2 * BLOCK);
    for (uint64_t left = player->lengthFrames; left > 0;) {
        const uint32_t k = uint32_t(std::min<uint64_t>(left, BLOCK));
        player->render(block.data(), k, 0);
        left -= k;
    }
    return player->synth.nonFiniteFrames();
}

} // namespace

int packCompoProgram(const std::vector<uint8_t>& image, const std::string& title, const std::string& output,
                     std::ostream& log)
{
    const std::string folder = findCompoFolder();
    if (folder.empty()) {
        log << "error: cannot find " << PROGRAM_NAME << " and " << UNPACKER_NAME << " beside songtool or in "
            << COMPO_BUILD_FOLDER << " beside the build tree (make compo builds them)\n";
        return 1;
    }
    std::string program, unpacker, error;
    if (!readWholeFile(folder + "/" + PROGRAM_NAME, MAX_PROGRAM_FILE, program, error) ||
        !readWholeFile(folder + "/" + UNPACKER_NAME, MAX_PROGRAM_FILE, unpacker, error)) {
        log << "error: " << error << "\n";
        return 1;
    }
    if (const uint64_t frames = nonFiniteFrames(image); frames > 0) {
        log << "error: " << frames << " frames of this song are not finite (a patch runs away), and the small "
            << "program cannot recover from that; mend the patch or pack it without --compo\n";
        return 1;
    }
    std::vector<uint8_t> packed;
    CompoSizes sizes;
    if (!packCompo(std::vector<uint8_t>(program.begin(), program.end()),
                   std::vector<uint8_t>(unpacker.begin(), unpacker.end()), compoPayload(image, title), packed, sizes,
                   error)) {
        log << "error: " << error << "\n";
        return 1;
    }
    if (!writeFileReplacing(output, packed.data(), packed.size(), error, 0777)) {
        log << "error: " << error << "\n";
        return 1;
    }
    log << output << ": " << sizes.total << " bytes (" << (sizes.total <= COMPO_SIZE_LIMIT ? "within" : "over")
        << " the " << COMPO_SIZE_LIMIT << "-byte limit): code " << kilobytes(sizes.code) << ", tables "
        << kilobytes(sizes.tables) << ", song " << kilobytes(sizes.song) << " (" << image.size()
        << " bytes unpacked), unpacker " << sizes.unpacker << "\n";
    return 0;
}

}  // namespace tallisk
