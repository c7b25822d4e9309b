// Reading a bank file and laying it out for the synthesizer.
#include "plugin/PluginBank.h"

#include <memory>

#include "compiler/GmBank.h"
#include "compiler/PatchBank.h"
#include "compiler/PatchBankReader.h"
#include "compiler/WholeFile.h"
#include "player/ImageBuilder.h"
#include "synth/Patch.h"
#include "synth/PatchMap.h"

PluginBank* compilePluginBank(const PatchBank& bank, const std::string& path)
{
    auto out = std::make_unique<PluginBank>();
    out->path = path;
    out->patchMap = patchMapBlock(bank.patchMap());
    out->globals = bank.globals;
    if (out->globals.size() < GLOBAL_PARAM_COUNT)
        out->globals.resize(GLOBAL_PARAM_COUNT, 0);
    out->texts = bank.speechTexts;
    if (out->texts.size() > SYNTH_SPEECH_TEXTS)
        out->texts.resize(SYNTH_SPEECH_TEXTS);
    for (int i = 0; i < SYNTH_SPEECH_TEXTS; ++i)
        out->textPointers[i] = size_t(i) < out->texts.size() ? out->texts[size_t(i)].c_str() : DEFAULT_SPEECH_TEXT;
    return out.release();
}

PluginBank* loadPluginBank(const std::string& path, std::string& error)
{
    std::string text;
    PatchBank bank;
    if (!readWholeFile(path, MAX_PLUGIN_BANK_FILE, text, error) || !readPatchBank(text, path, bank, error))
        return nullptr;
    return compilePluginBank(bank, path);
}

// The General MIDI bank, as a composer's keyboard expects it.
PluginBank* defaultPluginBank(std::string&)
{
    return compilePluginBank(generalMidiBank(), "");
}

void setPluginBankByte(PluginBank& bank, int program, int index, uint8_t value)
{
    if (program < 0 || index < 0 || index >= int(MOD_COUNT_INDEX))
        return;
    if (bank.patchMap.size() < 4)
        return;
    const PatchMap map{bank.patchMap.data()};
    if (uint32_t(program) >= map.patchCount())
        return;
    const size_t at = size_t(map.offset(uint32_t(program))) + size_t(index);
    if (at < bank.patchMap.size())
        bank.patchMap[at] = value;
}

std::string generalMidiProgramName(uint32_t program)
{
    for (const BankPatch& patch : generalMidiBank().patches)
        if (uint32_t(patch.program) == program && !patch.name.empty())
            return patch.name;
    return "Program " + std::to_string(program + 1);
}
