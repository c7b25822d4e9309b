// Records where every stream and block of a trusted song image lies.
#include "player/SongImage.h"

const char DEFAULT_SPEECH_TEXT[] = " ";

namespace {

const uint8_t* takeStream(const uint8_t* p, EventStream& stream, uint32_t eventSize)
{
    stream.count = readLe32(p);
    stream.data = p + 4;
    return stream.data + size_t(eventSize) * stream.count;
}

} // namespace

bool SongImage::parse(const uint8_t* image)
{
    data = image;
    timeDivision = readLe32(image);
    tickDivisor = timeDivision * 10000u;
    endTick = readLe32(image + 4);
    tempo.count = readLe32(image + 8);
    tempo.data = image + HEADER_SIZE;
    const uint8_t* p = tempo.data + size_t(TEMPO_EVENT_SIZE) * tempo.count;

    for (ChannelStreams& channel : channels) {
        channel = ChannelStreams{};
        for (int s = 0; s < CHANNEL_STREAMS; ++s) {
            p = takeStream(p, channel.stream(s), CHANNEL_STREAM_LAYOUT[s].eventSize());
            if (channel.notes.count == 0)
                break;
        }
    }

    globalSize = readLe32(p);
    if (globalSize > MAX_GLOBAL_BLOCK)
        return false;
    globals = p + 4;
    p = globals + globalSize;

    patchMapSize = readLe32(p);
    if (patchMapSize > MAX_PATCH_MAP)
        return false;
    patchMap = p + 4;
    p = patchMap + patchMapSize;

    speechSize = readLe32(p);
    speechBlock = p + 4;
    speechTextCount = 0;
    if (speechSize == 0 || speechSize > MAX_SPEECH_BLOCK) {
        for (const char*& text : speechTexts)
            text = DEFAULT_SPEECH_TEXT;
        return true;
    }
    // The table has 256 slots; further offsets have nowhere to go.
    uint32_t count = readLe32(speechBlock);
    speechTextCount = count < uint32_t(SPEECH_TEXT_SLOTS) ? count : uint32_t(SPEECH_TEXT_SLOTS);
    for (uint32_t i = 0; i < speechTextCount; ++i)
        speechTexts[i] = reinterpret_cast<const char*>(speechBlock + readLe32(speechBlock + 4 + 4 * i));
    return true;
}
