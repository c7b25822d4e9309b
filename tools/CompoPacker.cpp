// Packing the small Windows program: its sections laid out as they sit in memory, the
// branches made absolute, everything coded bit by bit with the unpacker's own model.
#include "tools/CompoPacker.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "compo/PackedFormat.h"
#include "synth/LittleEndian.h"

namespace {

uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return readLe32(b.data() + at); }

uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return readLe16(b.data() + at); }

void putU32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> 8 * i));
}

struct Section {
    std::string name;
    uint32_t address, virtualSize, fileOffset, fileSize;
};

struct PeFile {
    uint32_t imageBase = 0, imageSize = 0, entry = 0, imports = 0;
    std::vector<Section> sections;
};

// The fields of a 32-bit PE file that packing reads; false for anything else.
bool readPe(const std::vector<uint8_t>& b, PeFile& pe)
{
    if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z')
        return false;
    const uint32_t nt = u32(b, 0x3C);
    if (nt > b.size() || b.size() - nt < 0xF8 || u32(b, nt) != 0x4550 || u16(b, nt + 0x18) != 0x10B)
        return false;
    const uint32_t count = u16(b, nt + 6), optionalSize = u16(b, nt + 0x14);
    pe.entry = u32(b, nt + 0x28);
    pe.imageBase = u32(b, nt + 0x34);
    pe.imageSize = u32(b, nt + 0x50);
    pe.imports = u32(b, nt + 0x80);
    const size_t table = nt + 0x18 + optionalSize;
    if (table + 40 * size_t(count) > b.size())
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t s = table + 40 * i;
        Section section{std::string(reinterpret_cast<const char*>(&b[s]), strnlen(reinterpret_cast<const char*>(&b[s]), 8)),
                        u32(b, s + 12), u32(b, s + 8), u32(b, s + 20), u32(b, s + 16)};
        // The linker gives an uninitialized section a raw size but no place in the file.
        if (section.fileOffset == 0)
            section.fileSize = 0;
        if (uint64_t(section.fileOffset) + section.fileSize > b.size())
            return false;
        pe.sections.push_back(section);
    }
    return true;
}

// Found by a greedy search over programs of this build and songs: the byte before, the two
// before, single earlier bytes and sparse pairs for instructions' operands and tables' columns.
constexpr CmParams DEFAULT_PARAMS{9, {0x00, 0x03, 0x01, 0x0E, 0x31, 0x04, 0x02, 0x05, 0x08}, {2, 4, 2, 4, 4, 1, 1, 3, 0}};

void setU32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> 8 * i);
}

// The unpacker with its headers in the first 512 bytes, as they fit, and its sections'
// raw data packed at 512-byte steps; the last one's padding is left to what follows it in
// the file, which the system maps in its place and the unpacker never reads.
std::vector<uint8_t> compactUnpacker(const std::vector<uint8_t>& b, const PeFile& pe)
{
    constexpr uint32_t FILE_ALIGNMENT = 512;
    const uint32_t nt = u32(b, 0x3C);
    const size_t table = nt + 0x18 + u16(b, nt + 0x14);
    const uint32_t headers = uint32_t(table + 40 * pe.sections.size() + FILE_ALIGNMENT - 1) / FILE_ALIGNMENT * FILE_ALIGNMENT;
    std::vector<uint8_t> out(b.begin(), b.begin() + headers);
    setU32(out, nt + 0x54, headers);
    for (size_t i = 0; i < pe.sections.size(); ++i) {
        const Section& s = pe.sections[i];
        if (s.fileSize == 0)
            continue;
        out.resize((out.size() + FILE_ALIGNMENT - 1) / FILE_ALIGNMENT * FILE_ALIGNMENT, 0);
        setU32(out, table + 40 * i + 20, uint32_t(out.size()));
        const uint32_t used = std::min(s.fileSize, s.virtualSize);
        out.insert(out.end(), b.begin() + s.fileOffset, b.begin() + s.fileOffset + used);
    }
    return out;
}

struct Encoder {
    std::vector<uint8_t> out;
    uint32_t low = 0, high = 0xFFFFFFFFu;

    void encode(uint32_t bit, uint32_t p)
    {
        const uint32_t mid = cmSplit(low, high, p);
        if (bit)
            high = mid;
        else
            low = mid + 1;
        while (((low ^ high) & 0xFF000000u) == 0) {
            out.push_back(uint8_t(high >> 24));
            low <<= 8;
            high = high << 8 | 255;
        }
    }
    void flush()
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(low >> (24 - 8 * i)));
        // The decoder reads ahead of what it needs.
        for (int i = 0; i < 4; ++i)
            out.push_back(0);
    }
};

// Bits each probability costs, by its value.
const std::vector<float>& costTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(CM_ONE);
        for (uint32_t p = 1; p < CM_ONE; ++p)
            t[p] = float(-std::log2(double(p) / CM_ONE));
        return t;
    }();
    return table;
}

} // namespace

std::vector<uint8_t> compoPayload(const std::vector<uint8_t>& image, const std::string& title)
{
    std::vector<uint8_t> payload(image);
    payload.insert(payload.end(), title.begin(), title.end());
    payload.push_back(0);
    putU32(payload, uint32_t(title.size() + 1));
    putU32(payload, uint32_t(image.size()));
    return payload;
}

std::vector<uint8_t> cmEncode(const std::vector<uint8_t>& data, const CmParams& params, std::vector<float>* bitsPerByte)
{
    std::vector<uint8_t> history(CM_HISTORY, 0);
    history.insert(history.end(), data.begin(), data.end());
    std::unique_ptr<uint8_t[]> table(new uint8_t[CM_TABLE_BYTES]());
    ContextModel model{table.get(), &params, {}, {}};
    const std::vector<float>& bits = costTable();
    Encoder coder;
    if (bitsPerByte != nullptr)
        bitsPerByte->assign(data.size(), 0.0f);
    for (size_t n = 0; n < data.size(); ++n) {
        model.beginByte(history.data() + CM_HISTORY + n);
        uint32_t partial = 1;
        for (int k = 7; k >= 0; --k) {
            const uint32_t bit = data[n] >> k & 1;
            const uint32_t p = model.predict(partial);
            if (bitsPerByte != nullptr)
                (*bitsPerByte)[n] += bits[bit ? p : CM_ONE - p];
            coder.encode(bit, p);
            model.update(bit);
            partial = partial << 1 | bit;
        }
    }
    coder.flush();
    return coder.out;
}

std::vector<uint8_t> cmDecode(const std::vector<uint8_t>& coded, uint32_t size, const CmParams& params)
{
    std::vector<uint8_t> out(CM_HISTORY + size_t(size), 0);
    std::unique_ptr<uint8_t[]> table(new uint8_t[CM_TABLE_BYTES]());
    ContextModel model{table.get(), &params, {}, {}};
    cmDecodeBytes(model, coded.data(), out.data() + CM_HISTORY, size);
    out.erase(out.begin(), out.begin() + CM_HISTORY);
    return out;
}

CmParams tuneParams(const std::vector<uint8_t>& data)
{
    CmParams best = DEFAULT_PARAMS;
    const auto cost = [&data](const CmParams& params) {
        std::vector<float> bits;
        cmEncode(data, params, &bits);
        double total = 0;
        for (float b : bits)
            total += b;
        return total;
    };
    double bestCost = cost(best);
    for (int i = 0; i < best.count; ++i) {
        for (int step : {-1, 1}) {
            CmParams trial = best;
            const int weight = trial.weights[i] + step;
            if (weight < 0 || weight > CM_MAX_WEIGHT)
                continue;
            trial.weights[i] = uint8_t(weight);
            const double c = cost(trial);
            if (c < bestCost) {
                bestCost = c;
                best = trial;
            }
        }
    }
    return best;
}

bool packCompo(const std::vector<uint8_t>& program, const std::vector<uint8_t>& unpacker,
               const std::vector<uint8_t>& payload, std::vector<uint8_t>& packed, CompoSizes& sizes,
               std::string& error)
{
    PeFile pe, stub;
    if (!readPe(program, pe) || pe.sections.empty() || pe.sections[0].name != ".text" ||
        pe.sections[0].address != 0x1000 || pe.imports == 0) {
        error = "the small program is not the 32-bit Windows program the compo build makes";
        return false;
    }
    const Section* arena = nullptr;
    if (readPe(unpacker, stub))
        for (const Section& s : stub.sections)
            if (s.name == ".arena")
                arena = &s;
    if (arena == nullptr) {
        error = "the unpacker is not the 32-bit Windows program the compo build makes";
        return false;
    }

    // The memory image from the first section on, the payload behind it.
    const uint32_t start = pe.sections[0].address;
    std::vector<uint8_t> data(pe.imageSize - start, 0);
    for (const Section& s : pe.sections) {
        const uint32_t count = std::min(s.fileSize, s.virtualSize);
        if (s.address < start || uint64_t(s.address) + s.virtualSize > pe.imageSize) {
            error = "the small program's section " + s.name + " lies outside its image";
            return false;
        }
        std::memcpy(&data[s.address - start], &program[s.fileOffset], count);
    }
    const Section& text = pe.sections[0];
    const uint32_t imageBytes = uint32_t(data.size());
    data.insert(data.end(), payload.begin(), payload.end());

    const uint32_t destination = pe.imageBase + start;
    const uint64_t arenaStart = uint64_t(stub.imageBase) + arena->address + 0xC00000;
    if (destination - CM_HISTORY < arenaStart || destination + uint64_t(data.size()) > arenaStart + arena->virtualSize - 0xC00000) {
        error = "the small program and its song do not fit the unpacker's arena";
        return false;
    }

    PackedHeader header{};
    header.magic = PACKED_MAGIC;
    header.destination = destination;
    header.size = uint32_t(data.size());
    header.entry = pe.imageBase + pe.entry;
    header.imports = pe.imageBase + pe.imports;
    header.codeStart = 0;
    header.codeEnd = std::min(text.virtualSize, text.fileSize);
    convertBranches(data.data(), header.codeStart, header.codeEnd, true);
    header.params = tuneParams(data);

    std::vector<float> bits;
    const std::vector<uint8_t> coded = cmEncode(data, header.params, &bits);
    packed = compactUnpacker(unpacker, stub);
    const uint32_t headerAt = uint32_t(packed.size());
    const auto* h = reinterpret_cast<const uint8_t*>(&header);
    packed.insert(packed.end(), h, h + sizeof header);
    packed.insert(packed.end(), coded.begin(), coded.end());
    putU32(packed, headerAt);
    const uint32_t sum = packedChecksum(packed.data() + headerAt + 8, uint32_t(packed.size() - headerAt - 8));
    std::memcpy(&packed[headerAt + 4], &sum, 4);

    sizes = {};
    for (size_t n = 0; n < bits.size(); ++n) {
        const double bytes = bits[n] / 8.0;
        if (n >= imageBytes)
            sizes.song += bytes;
        else if (n < header.codeEnd)
            sizes.code += bytes;
        else
            sizes.tables += bytes;
    }
    sizes.unpacker = headerAt + uint32_t(sizeof header + 4);
    sizes.total = uint32_t(packed.size());
    return true;
}
