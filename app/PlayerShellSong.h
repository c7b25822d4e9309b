// The shell's song: the program's one player through its facade, and the live output's volume
// and play position.
#pragma once

#include <mutex>

#include "app/Shell.h"
#include "audio/SoundStream.h"
#include "player/SongFacade.h"

namespace tallisk {

class PlayerShellSong final : public ShellSong {
public:
    // `stream` is the output given to songOpen; it must outlive this object.
    explicit PlayerShellSong(SoundStream& stream) : output(stream) {}

    void play(int32_t startMs) override
    {
        // The stream's next fill is the song's first sound: its offset in what the callback
        // has produced, the measure of the stream's play position.
        std::lock_guard<std::recursive_mutex> guard(output.mutex);
        songPlay(startMs);
        startByte = int32_t(uint32_t(output.bytesWritten) - uint32_t(RING_START_OFFSET));
    }
    void stop(int32_t fadeMs) override { songStop(fadeMs); }
    bool isPlaying() override { return songIsPlaying(); }
    bool renderToFile(const char* fileName, ProgressCallback progress, void* progressContext,
                      std::string& error) override
    {
        return songRenderToFile(fileName, progress, progressContext, error);
    }
    void setVolume(float volume) override { output.setVolume(volume); }
    bool playPosition(uint32_t& positionMs) override
    {
        if (!output.ringCreated)
            return false;
        // Differences of the wrapping byte counts; negative while what was there before plays.
        const int32_t bytes = int32_t(uint32_t(output.playPosition()) - uint32_t(startByte));
        const uint64_t frames = bytes > 0 ? uint64_t(bytes) / RING_FRAME_BYTES : 0;
        const uint32_t rate = songPlayer().sequencer.sampleRate;
        positionMs = rate != 0 ? uint32_t(frames * 1000 / rate) : 0;
        return true;
    }
    uint32_t lengthMs() override
    {
        const SongPlayer& player = songPlayer();
        const uint32_t rate = player.sequencer.sampleRate;
        return rate != 0 ? uint32_t(uint64_t(player.lengthFrames) * 1000 / rate) : player.lengthMs;
    }

private:
    SoundStream& output;
    int32_t startByte = 0;
};

}  // namespace tallisk
