// The shell's song as the program's one player, driven through the song facade, with the live
// output's volume.
#pragma once

#include "app/Shell.h"
#include "audio/SoundStream.h"
#include "player/SongFacade.h"

class PlayerShellSong final : public ShellSong {
public:
    // `stream` is the output given to songOpen; it must outlive this object.
    explicit PlayerShellSong(SoundStream& stream) : output(stream) {}

    void play(int32_t startMs) override { songPlay(startMs); }
    void stop(int32_t fadeMs) override { songStop(fadeMs); }
    bool isPlaying() override { return songIsPlaying(); }
    bool renderToFile(const char* fileName, ProgressCallback progress, void* progressContext) override
    {
        return songRenderToFile(fileName, progress, progressContext);
    }
    void setVolume(float volume) override { output.setVolume(volume); }

private:
    SoundStream& output;
};
