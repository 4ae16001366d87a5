// The administration window as the plug-in sees it: something that runs on its own
// thread, can be raised or asked to close, and is deleted by the plug-in once closed.
// The window toolkit registers a factory; without one (no display, or a build without
// the window) the plug-in says that the window is not available.
#pragma once

#include <memory>
#include <string>

namespace vemo {

class AdminWindow {
 public:
  virtual ~AdminWindow() = default;
  // Brings the open window to the foreground.
  virtual void raise() = 0;
  // Asks the window to close as if Cancel had been chosen; returns once it was delivered.
  virtual void requestClose() = 0;
};

// Creates and opens a window whose open flag is the bool setting `openFlagSetting`.
using AdminWindowFactory = std::unique_ptr<AdminWindow> (*)(const std::string& openFlagSetting);

void setAdminWindowFactory(AdminWindowFactory factory);
AdminWindowFactory adminWindowFactory();

}  // namespace vemo
