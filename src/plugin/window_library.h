// WindowLibrary: loads the window library the first time a window is asked for,
// keeps its toolkit thread until shut-down, and unloads it after that thread has ended.
// Messages for the local user go to the toolkit while it runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "plugin/window_toolkit.h"

namespace vemo {

class WindowLibrary {
 public:
  WindowLibrary() = default;
  ~WindowLibrary();
  WindowLibrary(const WindowLibrary&) = delete;
  WindowLibrary& operator=(const WindowLibrary&) = delete;

  // The running toolkit, loading the library and starting it over `backend` (which must
  // outlive it) first if needed. Null, with a one-line reason in `whyNot`, when no window
  // can be shown.
  WindowToolkit* start(WindowBackend& backend, std::string& whyNot);
  // Shows a message box without waiting, or writes it to standard error when the toolkit
  // is not running. Safe from any thread.
  void postMessage(const std::string& title, const std::string& text);
  // Ends the toolkit thread (every window object must be gone) and unloads the library.
  void unload();

  // True when called on the toolkit's thread, which happens only when Qt calls exit()
  // there (its display connection broke); the toolkit is then left alone.
  bool onToolkitThread();

 private:
  std::mutex lock_;  // guards gui_ against postMessage from other threads
  std::unique_ptr<WindowToolkit> gui_;
  void* handle_ = nullptr;
};

// Where the window library is: lib/libvemo_window.so in the stage folder that
// holds Plugins/ with this module.
std::string windowLibraryPath();

}  // namespace vemo
