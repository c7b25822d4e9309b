// The shell's commands, its control loop and what it tells the user.
#include "app/Shell.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tallisk {

void Shell::command(Control from)
{
    if (from == Control::PlayStop) {
        if (soundOff)
            return;
        restoreLabel();
        // Render Wave does nothing while the song plays, and shows so.
        if (playingFlag == 1) {
            playingFlag = 0;
            song.stop(0);
            window.setCaption(Control::PlayStop, CAPTION_PLAY);
            window.setEnabled(Control::RenderWave, true);
            window.setProgress(0);
        } else {
            playingFlag = 1;
            song.play(0);
            song.setVolume(1.0f);
            window.setCaption(Control::PlayStop, CAPTION_STOP);
            window.setEnabled(Control::RenderWave, false);
            showPlayPosition();
        }
    } else if (from == Control::RenderWave) {
        if (song.isPlaying())
            return;
        // The whole render runs here, on the loop's thread: no message is handled until the
        // file is done, and clicks made meanwhile wait in the queue.
        rendering = true;
        restoreLabel();
        window.setCaption(Control::RenderWave, CAPTION_WAIT);
        std::string error;
        const bool written = song.renderToFile(renderFile.c_str(), onRenderProgress, this, error);
        song.stop(0);
        window.setCaption(Control::RenderWave, CAPTION_RENDER);
        rendering = false;
        if (written) {
            std::error_code ignored;
            const std::filesystem::path path = std::filesystem::absolute(renderFile, ignored);
            tell(renderDone(path.empty() ? renderFile : path.string(), std::getenv("HOME")));
        } else {
            tell(renderFailed(error.empty() ? renderFile + ": not written" : error));
        }
    }
}

bool Shell::loopPass()
{
    if (!window.dispatchMessages()) {
        if (playingFlag == 1) {
            // The song has reached its end: stop it as a click on Stop would.
            if (!song.isPlaying())
                window.postCommand(Control::PlayStop);
            else
                showPlayPosition();
        }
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

void Shell::soundMissing()
{
    soundOff = true;
    window.setCaption(Control::PlayStop, CAPTION_NO_SOUND);
    window.setEnabled(Control::PlayStop, false);
    const ShellMessage message = noSound();
    std::fprintf(messageStream, "tallisk: %s\n", message.detail.c_str());
    std::fflush(messageStream);
}

std::string Shell::labelText(const char* webAddress, const char* songTitle)
{
    if (webAddress != nullptr && webAddress[0] != '\0')
        return webAddress;
    if (songTitle != nullptr && songTitle[0] != '\0')
        return songTitle;
    return WINDOW_TITLE;
}

std::string Shell::timeText(uint32_t positionMs, uint32_t lengthMs)
{
    auto clock = [](uint32_t ms) {
        const uint32_t seconds = ms / 1000;
        char text[16];
        std::snprintf(text, sizeof text, "%u:%02u", unsigned(seconds / 60), unsigned(seconds % 60));
        return std::string(text);
    };
    return clock(positionMs) + " / " + clock(lengthMs / 1000 * 1000 + (lengthMs % 1000 >= 500 ? 1000 : 0));
}

float Shell::playFraction(uint32_t positionMs, uint32_t lengthMs)
{
    if (lengthMs == 0)
        return 0.0f;
    return positionMs >= lengthMs ? 1.0f : float(double(positionMs) / double(lengthMs));
}

ShellMessage Shell::renderDone(const std::string& path, const char* home)
{
    std::string shortPath = path;
    const size_t homeLength = home != nullptr ? std::strlen(home) : 0;
    if (homeLength > 1 && path.compare(0, homeLength, home) == 0 && path.size() > homeLength &&
        path[homeLength] == '/')
        shortPath = "~" + path.substr(homeLength);
    return {"Saved " + shortPath, "saved the song as " + path, LabelKind::Done};
}

ShellMessage Shell::renderFailed(const std::string& error)
{
    // The label has room for the reason alone: the system's words after the last colon.
    const size_t colon = error.rfind(": ");
    const std::string reason = colon == std::string::npos ? error : error.substr(colon + 2);
    return {"Not saved: " + reason, "Render Wave failed: " + error, LabelKind::Failed};
}

ShellMessage Shell::noSound()
{
    return {CAPTION_NO_SOUND, "no sound device could be opened: Play is off; Render Wave still works",
            LabelKind::Failed};
}

std::string Shell::fileStem(const std::string& title, const std::string& fallback)
{
    std::string stem;
    for (const char c : title) {
        const unsigned char u = static_cast<unsigned char>(c);
#if defined(_WIN32)
        // The window's file calls take the system's code page, not UTF-8.
        const bool foreign = u >= 0x80;
#else
        const bool foreign = false;
#endif
        const bool refused = u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr || foreign;
        if (!refused)
            stem += c;
        else if (stem.empty() || stem.back() != '_')
            stem += '_';
    }
    const auto blankOrDot = [](char c) { return c == ' ' || c == '.'; };
    while (!stem.empty() && blankOrDot(stem.front()))
        stem.erase(stem.begin());
    if (stem.size() > MAX_FILE_STEM) {
        size_t cut = MAX_FILE_STEM;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    while (!stem.empty() && blankOrDot(stem.back()))
        stem.pop_back();
    if (stem.empty() || stem.find_first_not_of('_') == std::string::npos)
        return fallback;
    // CON, NUL, COM1 and their kin name devices on Windows, whatever follows a dot.
    std::string device = stem.substr(0, stem.find('.'));
    for (char& c : device)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const bool numbered = device.size() == 4 && (device.compare(0, 3, "COM") == 0 || device.compare(0, 3, "LPT") == 0) &&
                          device[3] >= '1' && device[3] <= '9';
    if (numbered || device == "CON" || device == "PRN" || device == "AUX" || device == "NUL")
        stem.insert(device.size(), "_");
    return stem;
}

std::string Shell::fitText(const std::string& text, int room, const std::function<int(const std::string&)>& width)
{
    auto fits = [&](const std::string& candidate) { return width(candidate) <= room; };
    if (fits(text))
        return text;
    const std::string gap = "\u2026";
    const size_t firstSlash = text.find('/');
    if (firstSlash != std::string::npos) {
        for (size_t slash = text.find('/', firstSlash + 1); slash != std::string::npos;
             slash = text.find('/', slash + 1)) {
            const std::string candidate = text.substr(0, firstSlash + 1) + gap + text.substr(slash);
            if (fits(candidate))
                return candidate;
        }
    }
    auto starts = [&](size_t i) { return i == 0 || i >= text.size() || (text[i] & 0xC0) != 0x80; };
    size_t head = text.size() / 2, tail = text.size() / 2;
    for (;;) {
        while (head > 0 && !starts(head))
            --head;
        while (tail < text.size() && !starts(tail))
            ++tail;
        const std::string candidate = text.substr(0, head) + gap + text.substr(tail);
        if (fits(candidate) || (head == 0 && tail == text.size()))
            return candidate;
        if (tail == text.size() || (head > 0 && 2 * head >= text.size() - tail))
            --head;
        else
            ++tail;
    }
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

void Shell::restoreLabel()
{
    if (!labelChanged)
        return;
    window.setLabel(idle.c_str(), nullptr, LabelKind::Resting);
    labelChanged = false;
}

void Shell::tell(const ShellMessage& message)
{
    window.setLabel(message.label.c_str(), message.detail.c_str(), message.kind);
    labelChanged = true;
    std::fprintf(messageStream, "tallisk: %s\n", message.detail.c_str());
    std::fflush(messageStream);
}

void Shell::showPlayPosition()
{
    uint32_t position = 0;
    if (!song.playPosition(position))
        position = 0;
    const uint32_t length = song.lengthMs();
    // What the device still plays after the song's end shows as its end.
    if (length != 0)
        position = std::min(position, length);
    window.setPlayPosition(playFraction(position, length), timeText(position, length).c_str());
}

}  // namespace tallisk
