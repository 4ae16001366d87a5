// Loading plug-in modules.
#include "plugin_loader.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

namespace host {

// Only the module handle is released here; the PluginInterface object is not deleted, and the
// handle is closed only when one was given.
LoadedPlugin::~LoadedPlugin() {
  if (module_ != nullptr) {
    ::dlclose(module_);
  }
}

std::vector<std::unique_ptr<LoadedPlugin>> loadPlugins(const std::string& folder) {
  std::vector<std::string> names;
  // If the folder cannot be opened, no names are collected, so the result is empty and nothing is
  // printed.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // A name must be longer than three bytes and end in ".so", so a bare ".so" and "libx.so.1"
      // are both skipped.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
        names.push_back(name);
      }
    }
    ::closedir(dir);
  }
  // readdir returns names in no set order; sorting them byte-wise gives a fixed load order, with
  // "B.so" before "a.so".
  std::sort(names.begin(), names.end());

  std::vector<std::unique_ptr<LoadedPlugin>> plugins;
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than
    // on a later call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      std::fprintf(stderr, "plugin-host: cannot load %s: %s\n", path.c_str(), ::dlerror());
      continue;
    }
    auto version =
        reinterpret_cast<GetPluginVersionFunction>(::dlsym(module, kGetPluginVersionSymbol));
    auto get = reinterpret_cast<GetPluginFunction>(::dlsym(module, kGetPluginSymbol));
    // Short-circuit order matters: version() is called only after both exports were found.
    if (version == nullptr || get == nullptr || version() != kPluginInterfaceVersion) {
      std::fprintf(stderr, "plugin-host: %s is not a version %u plug-in\n", path.c_str(),
                   kPluginInterfaceVersion);
      ::dlclose(module);
      continue;
    }
    // GetPlugin reports through its out parameter, which starts as null so that a function that
    // sets nothing is caught below.
    PluginInterface* plugin = nullptr;
    get(&plugin);
    if (plugin == nullptr) {
      std::fprintf(stderr, "plugin-host: %s gave no plug-in object\n", path.c_str());
      ::dlclose(module);
      continue;
    }
    // From here the LoadedPlugin owns the module handle and closes it on destruction.
    plugins.push_back(std::make_unique<LoadedPlugin>(module, plugin, path));
  }
  return plugins;
}

}  // namespace host
