// The window's size, title and captions, shared with the small program's window.
#pragma once

namespace tallisk {

constexpr int WINDOW_WIDTH = 280;
constexpr int WINDOW_HEIGHT = 66;
inline constexpr const char* WINDOW_TITLE = "Quelvane - Tallisk";
inline constexpr const char* CAPTION_PLAY = "Play";
inline constexpr const char* CAPTION_STOP = "Stop";
inline constexpr const char* CAPTION_RENDER = "Render Wave";
inline constexpr const char* CAPTION_WAIT = "Wait...";
inline constexpr const char* CAPTION_NO_SOUND = "No sound";  // where Play would be

}  // namespace tallisk
