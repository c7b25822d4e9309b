// The shell's commands and its control loop.
#include "app/Shell.h"

void Shell::command(Control from)
{
    if (from == Control::PlayStop) {
        if (playingFlag == 1) {
            playingFlag = 0;
            song.stop(0);
            window.setCaption(Control::PlayStop, CAPTION_PLAY);
        } else {
            playingFlag = 1;
            song.play(0);
            song.setVolume(1.0f);
            window.setCaption(Control::PlayStop, CAPTION_STOP);
        }
    } else if (from == Control::RenderWave) {
        if (song.isPlaying())
            return;
        // The whole render runs here, on the loop's thread: no message is handled until the
        // file is done, and clicks made meanwhile wait in the queue.
        rendering = true;
        window.setCaption(Control::RenderWave, CAPTION_WAIT);
        song.renderToFile(RENDER_FILE_NAME, onRenderProgress, this);  // a failure shows nothing
        song.stop(0);
        window.setCaption(Control::RenderWave, CAPTION_RENDER);
        rendering = false;
    }
}

bool Shell::loopPass()
{
    if (!window.dispatchMessages()) {
        // The song has reached its end: stop it as a click on Stop would.
        if (playingFlag == 1 && !song.isPlaying())
            window.postCommand(Control::PlayStop);
        window.sleep(IDLE_SLEEP_MS);
    }
    return !window.escapePressed() && !window.destroyed();
}

void Shell::run()
{
    while (loopPass()) {
    }
}

ShellState Shell::state() const
{
    if (rendering)
        return ShellState::Rendering;
    return playingFlag == 1 ? ShellState::Playing : ShellState::Idle;
}

int Shell::progressPosition(float fraction)
{
    // The last fraction is slightly above 1.0 when the song is not a whole number of seconds
    // long; truncation keeps it at 100.
    return int(double(fraction) * 100.0);
}

void Shell::onRenderProgress(void* context, float fraction)
{
    static_cast<Shell*>(context)->window.setProgress(progressPosition(fraction));
}
