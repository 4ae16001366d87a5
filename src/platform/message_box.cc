// Messages for the local user: a dialog when its owner installed a handler, else standard
// error.
#include "platform/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace vemo {
namespace {

// Turns each line end into " | ", treating a CR directly followed by LF as one end: "a\r\nb"
// becomes "a | b", not "a |  | b", while a lone CR or LF also gives " | ".
std::string oneLine(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += " | ";
      ++i;
    } else if (text[i] == '\n' || text[i] == '\r') {
      out += " | ";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void MessageBox::show(const std::string& title, const std::string& text) const {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(lock_);
    // The handler is copied under the lock and run after the lock is released, so a dialog that
    // waits for the user holds no lock, and a handler that calls setHandler cannot deadlock.
    handler = handler_;
  }
  if (handler) {
    handler(title, text);
    return;
  }
  showOnStandardError(title, text);
}

void MessageBox::setHandler(MessageBoxHandler handler) {
  std::lock_guard lock(lock_);
  handler_ = std::move(handler);
}

void showOnStandardError(const std::string& title, const std::string& text) {
  const std::string line = oneLine(title) + ": " + oneLine(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool displayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      return true;
    }
  }
  return false;
}

}  // namespace vemo
