// Messages for the local user: a dialog when a handler is installed, else standard error.
#include "platform/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vemo {
namespace {

std::mutex& handlerMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageBoxHandler& handlerSlot() {
  static MessageBoxHandler handler;
  return handler;
}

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

void showMessageBox(const std::string& title, const std::string& text) {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(handlerMutex());
    handler = handlerSlot();
  }
  if (handler) {
    handler(title, text);
    return;
  }
  const std::string line = oneLine(title) + ": " + oneLine(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void setMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(handlerMutex());
  handlerSlot() = std::move(handler);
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
