// The window library's one export: the module calls it to start the toolkit thread.
#include "admin/gui_thread.h"

extern "C" __attribute__((visibility("default"))) vemo::AdminGui* VemoAdminGuiStart(
    vemo::ServerCore& core, const vemo::AdminWindowHooks& hooks, std::string* error) {
  std::string reason;
  std::unique_ptr<vemo::GuiThread> gui = vemo::GuiThread::start(core, hooks, reason);
  if (!gui && error != nullptr) {
    *error = reason;
  }
  return gui.release();  // the module owns it from here and deletes it before unloading
}

// The module looks the entry up by this name.
static_assert(sizeof(vemo::kAdminGuiEntryName) == sizeof("VemoAdminGuiStart"));
