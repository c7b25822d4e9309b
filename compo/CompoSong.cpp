// Rendering as the full player does it: the same pieces between events, the same frames.
#include "compo/CompoSong.h"

#include <emmintrin.h>
#include <windows.h>

namespace tallisk {

namespace {

constexpr uint32_t CHUNK_FRAMES = DEFAULT_SAMPLE_RATE / 8;

void putU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> 8 * i);
}

// A canonical 16-bit stereo header; the words not patched are the same for every song.
void wavHeader(uint8_t* h, uint32_t dataSize)
{
    static const uint8_t fixed[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16,  0,   0,   0,   1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                      4,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    for (int i = 0; i < 44; ++i)
        h[i] = fixed[i];
    putU32(h + 4, dataSize + 36);
    putU32(h + 40, dataSize);
}

} // namespace

// Scaled, clamped, then rounded to nearest even by the processor's default mode.
int16_t compoPcm(float x)
{
    float v = x * 32767.0f;
    if (v != v)
        return 0;
    if (v > 32767.0f)
        v = 32767.0f;
    if (v < -32767.0f)
        v = -32767.0f;
    return int16_t(_mm_cvtss_si32(_mm_set_ss(v)));
}

void CompoSong::reset()
{
    sequencer.reset(song);
    synth.init(song.patchMap, int32_t(sequencer.sampleRate));
    synth.setGlobals(song.globals);
    synth.setSpeechTexts(song.speechTexts);
}

void CompoSong::passFrames(uint32_t frames)
{
    samplesToNext -= frames;
    if (samplesToNext != 0)
        return;
    if (sequencer.step())
        synth.processMidi(sequencer.midiBuffer);
    samplesToNext = sequencer.state == STATE_PLAYING ? sequencer.nextInterval() : NO_EVENT;
}

void CompoSong::open(const uint8_t* image)
{
    sequencer.sampleRate = DEFAULT_SAMPLE_RATE;
    song.parse(image);
    reset();
    synth.setMeterMode(1);
    // The length, walked once; reset draws the same seeds again before any render.
    sequencer.state = STATE_PLAYING;
    samplesToNext = 0;
    sequencer.remainderSum = 0;
    uint32_t total = 0;
    do {
        if (sequencer.step() && sequencer.midiDataAbove127)
            synth.processMidi(sequencer.midiBuffer);
        total += sequencer.state == STATE_PLAYING ? sequencer.nextInterval() : 0;
    } while (sequencer.state == STATE_PLAYING);
    lengthFrames = total;
    lengthMs = total / DEFAULT_SAMPLE_RATE * 1000u;
    sequencer.state = STATE_STOPPED;
}

void CompoSong::restart()
{
    sequencer.state = STATE_STOPPED;
    reset();
    samplesToNext = 0;
    sequencer.remainderSum = 0;
    sequencer.state = STATE_PLAYING;
}

void CompoSong::render(float* buffer, uint32_t frames)
{
    if (sequencer.state == STATE_STOPPED) {
        for (uint32_t i = 0; i < 2 * frames; ++i)
            buffer[i] = 0.0f;
        return;
    }
    while (frames > 0 && sequencer.state == STATE_PLAYING) {
        const uint32_t k = samplesToNext < frames ? samplesToNext : frames;
        if (k > 0) {
            synth.renderDeferred(buffer, int32_t(k), nullptr, 0);
            buffer += 2 * k;
            frames -= k;
        }
        passFrames(k);
    }
    if (frames > 0)
        synth.renderDeferred(buffer, int32_t(frames), nullptr, 0);
    synth.settle();
}

bool CompoSong::renderToFile(const char* path, CompoProgress progress)
{
    char temp[MAX_PATH + 8];
    int n = 0;
    for (; path[n] != 0 && n < MAX_PATH; ++n)
        temp[n] = path[n];
    const char suffix[] = ".part";
    for (int i = 0; i < 6; ++i)
        temp[n + i] = suffix[i];
    HANDLE file = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    uint8_t header[44];
    wavHeader(header, 4 * lengthFrames);
    DWORD written;
    bool ok = WriteFile(file, header, 44, &written, nullptr) && written == 44;

    sequencer.state = STATE_STOPPED;
    reset();
    synth.setMetersOff(true);
    samplesToNext = 0;
    sequencer.remainderSum = 0;
    sequencer.state = STATE_PLAYING;
    uint32_t done = 0;
    while (ok && sequencer.state == STATE_PLAYING) {
        const uint32_t k = samplesToNext < CHUNK_FRAMES ? samplesToNext : CHUNK_FRAMES;
        if (k > 0) {
            synth.render(block, int32_t(k), nullptr, 0);
            for (uint32_t i = 0; i < 2 * k; ++i)
                pcmBlock[i] = compoPcm(block[i]);
            ok = WriteFile(file, pcmBlock, 4 * k, &written, nullptr) && written == 4 * k;
            done += k;
            if (progress != nullptr)
                progress(float(double(done) / double(lengthFrames ? lengthFrames : 1)));
        }
        passFrames(k);
    }
    ok = CloseHandle(file) && ok;
    sequencer.state = STATE_STOPPED;
    reset();
    if (ok)
        ok = MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING);
    if (!ok)
        DeleteFileA(temp);
    return ok;
}

}  // namespace tallisk
