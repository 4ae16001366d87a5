// The window as the plug-in sees it, and the one entry of the window library. The window
// is Qt code in a library of its own (lib/libvemo_window.so in the stage folder) that the
// module loads only when a window is asked for, so the module itself never links Qt. The
// library reaches the server only through the WindowBackend it is handed. Both sides are
// built from this header by the same build.
#pragma once

#include <memory>
#include <string>

#include "plugin/window_backend.h"

namespace vemo {

// One window object. It exists from its opening until the plug-in deletes it; the
// window's open flag (a bool setting) says whether it is still on screen.
class Window {
 public:
  virtual ~Window() = default;
  // Brings the open window to the foreground.
  virtual void raise() = 0;
  // Asks the window to close as if Cancel had been chosen; returns once the window has
  // handled it, or after at most 200 ms.
  virtual void requestClose() = 0;
};

// The window library's toolkit thread with its application object. It lives from the
// first opening until shut-down; every window object is made on it.
class WindowToolkit {
 public:
  virtual ~WindowToolkit() = default;  // ends the event loop and joins the thread
  // Creates and shows a window whose open flag is the bool setting `openFlagSetting`
  // (set to Yes here, to No when the window closes).
  virtual std::unique_ptr<Window> openWindow(const std::string& openFlagSetting) = 0;
  // Shows a message box. With `wait`, returns once the user has closed it; otherwise at
  // once (the server calls this while it holds its locks).
  virtual void showMessage(const std::string& title, const std::string& text, bool wait) = 0;
  // True on the toolkit's own thread. The plug-in is destroyed there only when Qt ends
  // the process from inside (its display connection broke): nothing may wait for it then.
  virtual bool onToolkitThread() const = 0;
};

// The library's one export. Starts the toolkit thread over `backend` (which must outlive
// the returned object); null with the reason in `error` when no window can be shown.
using WindowToolkitEntry = WindowToolkit* (*)(WindowBackend& backend, std::string* error);
inline constexpr char kWindowToolkitEntryName[] = "VemoWindowToolkitStart";

}  // namespace vemo
