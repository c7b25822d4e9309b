// The program's one player, a static object with its synthesizer inside.
#include "player/SongFacade.h"

#include "synth/CoreBudget.h"

namespace tallisk {

namespace {

SongPlayer player;
SoundOutput* openOutput = nullptr;

} // namespace

void songClose()
{
    if (openOutput != nullptr) {
        openOutput->close();
        openOutput = nullptr;
        player.attachOutput(nullptr);
    }
    player.close();
}

bool songOpen(const uint8_t* image, uint32_t sampleRate, SoundOutput& output)
{
    songClose();
    player.timeUnitsPerSecond = TIME_UNITS_PER_SECOND;
    player.ready = 0;
    // A broken image leaves the player not ready: silence, and every call ignored.
    std::string ignored;
    player.open(image, sampleRate != 0 ? sampleRate : DEFAULT_SAMPLE_RATE, ignored);
    if (!output.open(playerRenderCallback, &player))
        return false;
    openOutput = &output;
    player.attachOutput(&output);
    return true;
}

void songPlay(int32_t startMs) { player.play(startMs); }

void songStop(int32_t fadeMs) { player.stop(fadeMs); }

bool songIsPlaying() { return player.isPlaying(); }

bool songRenderToFile(const char* fileName, ProgressCallback progress, void* progressContext, std::string& error)
{
    FileRenderOptions options;
    options.threads = CoreBudget::renderThreads();
    options.progress = progress;
    options.progressContext = progressContext;
    return player.renderToFile(fileName, options, error);
}

void playerRenderCallback(void* context, float* buffer, uint32_t frames)
{
    static_cast<SongPlayer*>(context)->render(buffer, frames, 0);
}

SongPlayer& songPlayer() { return player; }

}  // namespace tallisk
