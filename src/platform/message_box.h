// Messages for the local user. With the admin window's toolkit running, its owner's
// handler shows a real dialog; without one the message is one line on standard error.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace vemo {

using MessageBoxHandler = std::function<void(const std::string& title, const std::string& text)>;

// Where one owner's messages go (the plug-in object has one; the server shows its
// messages through it). Safe from any thread.
class MessageBox {
 public:
  MessageBox() = default;
  MessageBox(const MessageBox&) = delete;
  MessageBox& operator=(const MessageBox&) = delete;

  // Shows `text` under `title` and returns when the user has seen it (a dialog) or at
  // once (standard error). Line ends inside the text are shown as " | " on standard error.
  void show(const std::string& title, const std::string& text) const;
  // Installed while the admin window's toolkit runs; an empty handler removes it.
  void setHandler(MessageBoxHandler handler);

 private:
  mutable std::mutex lock_;  // guards handler_ (called outside the lock)
  MessageBoxHandler handler_;
};

// One line on standard error: "title: text", line ends shown as " | ".
void showOnStandardError(const std::string& title, const std::string& text);

// True when a graphical display is available (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).
bool displayAvailable();

}  // namespace vemo
