// Arbitrary patches, globals and MIDI through the synthesizer for a few frames: whatever the
// validating load takes must render without a fault, and no sample may leave that is not a
// number. Where every patch and global byte is one a bank can write (0..127), no unit may
// even need resetting; an image may carry larger bytes, and with them some filters run away
// to infinity, which the synthesizer then silences.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/ImageBuilder.h"
#include "player/SongLoader.h"
#include "synth/MidiInput.h"
#include "synth/Synth.h"

using namespace tallisk;

namespace {

constexpr int MAX_PATCHES = 4;
constexpr int MAX_ROUTES = 16;
constexpr int BLOCKS = 12;
constexpr int32_t BLOCK_FRAMES = 300;  // not a multiple of a control frame
constexpr size_t MAX_MESSAGES_PER_BLOCK = 48;

// Reads the input front to back; past its end, zeros.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

// One well-formed message, as the sequencer would hand it on: a channel status or a reset,
// then its data bytes below 0x80; a data byte first runs on the previous status.
void appendMessage(Input& in, std::vector<uint8_t>& buffer)
{
    static const int DATA_BYTES[8] = {2, 2, 2, 2, 1, 1, 2, 0};
    uint8_t status = in.next();
    if (status >= 0xF0 && status != MIDI_RESET)
        status = uint8_t(0x80 | (status & 0x7F));
    buffer.push_back(status);
    const int count = status >= 0x80 ? DATA_BYTES[(status >> 4) - 8] : 1;
    for (int i = 0; i < count; ++i)
        buffer.push_back(in.next() & 0x7F);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t RATES[] = {44100, 48000, 22050, 96000};
    Input in{data, size};
    const uint32_t rate = RATES[in.next() % 4];

    ImageBuilder builder;
    builder.endTick = 1;
    builder.patches.clear();
    const int patches = 1 + in.next() % MAX_PATCHES;
    for (int p = 0; p < patches; ++p) {
        std::vector<uint8_t> patch(PATCH_HEADER_SIZE);
        for (uint8_t& b : patch)
            b = in.next();
        const int routes = patch[MOD_COUNT_INDEX] % (MAX_ROUTES + 1);
        patch[MOD_COUNT_INDEX] = uint8_t(routes);
        for (int r = 0; r < routes * int(MOD_ROUTE_SIZE); ++r)
            patch.push_back(in.next());
        builder.patches.push_back(std::move(patch));
    }
    for (uint8_t& g : builder.globals)
        g = in.next();
    bool bankValues = true;
    for (const std::vector<uint8_t>& patch : builder.patches)
        for (size_t i = 0; i < patch.size(); ++i)
            bankValues = bankValues && (patch[i] <= 127 || i == MOD_COUNT_INDEX);
    for (uint8_t g : builder.globals)
        bankValues = bankValues && g <= 127;
    builder.speechTexts = {"hh eh l ow _", "3aa 2ey ih!"};

    std::vector<uint8_t> image;
    std::string error;
    if (!builder.build(image, error))
        return 0;
    auto song = std::make_unique<SongImage>();
    if (!loadSongImage(image.data(), image.size(), rate, *song).ok)
        return 0;
    auto synth = std::make_unique<Synth>();
    synth->init(song->patchMap, int32_t(rate));
    synth->setGlobals(song->globals);
    synth->setSpeechTexts(song->speechTexts);

    std::vector<float> out(2 * BLOCK_FRAMES);
    std::vector<uint8_t> midi;
    for (int block = 0; block < BLOCKS; ++block) {
        midi.clear();
        const size_t messages = in.next() % MAX_MESSAGES_PER_BLOCK;
        for (size_t m = 0; m < messages && !in.done(); ++m)
            appendMessage(in, midi);
        midi.push_back(MIDI_END_MARKER);
        synth->processMidi(midi.data());
        synth->render(out.data(), BLOCK_FRAMES, nullptr, 0);
        for (float x : out)
            if (!std::isfinite(x))
                __builtin_trap();
        if (bankValues && synth->nonFiniteFrames() != 0)
            __builtin_trap();
    }
    return 0;
}
