// The window library's one export: the module calls it to start the toolkit thread.
#include "window/gui_thread.h"

extern "C" __attribute__((visibility("default"))) vemo::WindowToolkit* VemoWindowToolkitStart(
    vemo::WindowBackend& backend, std::string* error) {
  std::string reason;
  std::unique_ptr<vemo::GuiThread> gui = vemo::GuiThread::start(backend, reason);
  if (!gui && error != nullptr) {
    *error = reason;
  }
  return gui.release();  // the module owns it from here and deletes it before unloading
}

// The module looks the entry up by this name.
static_assert(sizeof(vemo::kWindowToolkitEntryName) == sizeof("VemoWindowToolkitStart"));
