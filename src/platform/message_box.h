// Messages for the local user. With the admin window's toolkit running, a handler shows
// a real dialog; without a display the message is one line on standard error.
#pragma once

#include <functional>
#include <string>

namespace vemo {

// Shows `text` under `title` and returns when the user has seen it (a dialog) or at
// once (standard error). Line ends inside the text are shown as " | " on standard error.
void showMessageBox(const std::string& title, const std::string& text);

// Installed by the admin window while its toolkit runs; an empty handler removes it.
using MessageBoxHandler = std::function<void(const std::string& title, const std::string& text)>;
void setMessageBoxHandler(MessageBoxHandler handler);

// True when a graphical display is available (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).
bool displayAvailable();

}  // namespace vemo
