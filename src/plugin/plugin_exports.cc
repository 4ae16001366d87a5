// The module's two exports. Everything else in the module is hidden.
#include <memory>
#include <new>
#include <vector>

#include "plugin/ftp_plugin.h"

namespace {

// Plug-in objects live until the module is unloaded; the interface has no destructor slot.
std::vector<std::unique_ptr<vemo::FtpPlugin>>& pluginObjects() {
  static std::vector<std::unique_ptr<vemo::FtpPlugin>> objects;
  return objects;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t GetPluginVersion() {
  return kPluginInterfaceVersion;
}

extern "C" __attribute__((visibility("default"))) PluginInterface* GetPlugin(
    PluginInterface** plugin) {
  PluginInterface* created = nullptr;
  try {
    pluginObjects().push_back(std::make_unique<vemo::FtpPlugin>());
    created = pluginObjects().back().get();
  } catch (const std::bad_alloc&) {
    created = nullptr;
  }
  if (plugin != nullptr) {
    *plugin = created;
  }
  return created;
}
