// Banks for live playing: the General MIDI bank, or a bank file compiled into an image of no events.
#include "live/LiveBank.h"

#include <cstring>
#include <stdexcept>

#include "compiler/GmBank.h"
#include "compiler/PatchBankReader.h"
#include "compiler/WholeFile.h"
#include "player/ImageBuilder.h"
#include "player/SongLoader.h"

namespace tallisk {

namespace {

std::shared_ptr<LiveBank> adopt(std::vector<uint8_t> image, const std::string& name, std::string& error)
{
    auto bank = std::make_shared<LiveBank>();
    bank->name = name;
    bank->image = std::move(image);
    const LoadResult load = loadSongImage(bank->image.data(), bank->image.size(), DEFAULT_SAMPLE_RATE, bank->song);
    if (!load.ok) {
        error = name + ": " + load.describe();
        return nullptr;
    }
    return bank;
}

} // namespace

bool LiveBank::sameTexts(const LiveBank& other) const
{
    if (song.speechTextCount != other.song.speechTextCount)
        return false;
    if (song.speechTextCount == 0)
        return true;  // both have the default text in every slot
    for (uint32_t i = 0; i < song.speechTextCount; ++i)
        if (std::strcmp(song.speechTexts[i], other.song.speechTexts[i]) != 0)
            return false;
    return true;
}

std::shared_ptr<LiveBank> liveBankOf(const PatchBank& bank, const std::string& name, std::string& error)
{
    ImageBuilder builder;
    builder.tempo(0, 500000);
    builder.globals = bank.globals;
    builder.patches = bank.patchMap();
    builder.speechTexts = bank.speechTexts;
    std::vector<uint8_t> image;
    if (!builder.build(image, error)) {
        error = name + ": " + error;
        return nullptr;
    }
    return adopt(std::move(image), name, error);
}

// The General MIDI bank's programs, as a musician's keyboard expects them.
std::shared_ptr<LiveBank> defaultLiveBank()
{
    std::string error;
    auto bank = liveBankOf(generalMidiBank(), "the General MIDI bank", error);
    if (bank == nullptr)
        throw std::logic_error(error);
    return bank;
}

std::shared_ptr<LiveBank> readLiveBank(const std::string& path, std::string& error)
{
    std::string text;
    PatchBank bank;
    if (!readWholeFile(path, MAX_BANK_FILE, text, error) || !readPatchBank(text, path, bank, error))
        return nullptr;
    return liveBankOf(bank, path, error);
}

}  // namespace tallisk
