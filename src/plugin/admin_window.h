// The administration window as the plug-in sees it, and the one entry of the window
// library. The window is Qt code in a library of its own (lib/libvemo_admin_window.so
// in the stage folder) that the module loads only when a window is asked for, so the
// module itself never links Qt. Both sides are built from this header by the same build.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vemo {

class ServerCore;

// One window object. It exists from its opening until the plug-in deletes it; the
// window's open flag (a bool setting) says whether it is still on screen.
class AdminWindow {
 public:
  virtual ~AdminWindow() = default;
  // Brings the open window to the foreground.
  virtual void raise() = 0;
  // Asks the window to close as if Cancel had been chosen; returns once the window has
  // handled it, or after at most 200 ms.
  virtual void requestClose() = 0;
};

// What the window needs from the plug-in besides the server's objects.
struct AdminWindowHooks {
  // Help: opens the documentation (the same page as the menu's help command).
  std::function<void()> openDocumentation;
  // The window started or stopped the server: the status report should follow at once.
  std::function<void()> serverStateChanged;
};

// The window library's toolkit thread with its application object. It lives from the
// first opening until shut-down; every window object is made on it.
class AdminGui {
 public:
  virtual ~AdminGui() = default;  // ends the event loop and joins the thread
  // Creates and shows a window whose open flag is the bool setting `openFlagSetting`
  // (set to Yes here, to No when the window closes).
  virtual std::unique_ptr<AdminWindow> openWindow(const std::string& openFlagSetting) = 0;
  // Shows a message box. With `wait`, returns once the user has closed it; otherwise at
  // once (the server calls this while it holds its locks).
  virtual void showMessage(const std::string& title, const std::string& text, bool wait) = 0;
  // True on the toolkit's own thread. The plug-in is destroyed there only when Qt ends
  // the process from inside (its display connection broke): nothing may wait for it then.
  virtual bool onToolkitThread() const = 0;
};

// The library's one export. Starts the toolkit thread for `core` (which must outlive the
// returned object); null with the reason in `error` when no window can be shown.
using AdminGuiEntry = AdminGui* (*)(ServerCore& core, const AdminWindowHooks& hooks,
                                    std::string* error);
inline constexpr char kAdminGuiEntryName[] = "VemoAdminGuiStart";

}  // namespace vemo
