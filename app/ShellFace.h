// The window's size and title, shared with the small program's window.
#pragma once

constexpr int WINDOW_WIDTH = 280;
constexpr int WINDOW_HEIGHT = 66;
inline constexpr const char* WINDOW_TITLE = "Quelvane - Tallisk";
