// Loading plug-in modules: dlopen, the version check, GetPlugin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_api.h"

namespace host {

// One loaded module and the plug-in object it gave us. Unloads the module when destroyed.
class LoadedPlugin {
 public:
  LoadedPlugin(void* module, PluginInterface* plugin, std::string path)
      : module_(module), plugin_(plugin), path_(std::move(path)) {}
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  PluginInterface& plugin() { return *plugin_; }
  const std::string& path() const { return path_; }

 private:
  void* module_;
  PluginInterface* plugin_;
  std::string path_;
};

// Every *.so of `folder` in name order that has both exports and interface version 2.
// Problems with a module are reported on standard error and the module is skipped.
std::vector<std::unique_ptr<LoadedPlugin>> loadPlugins(const std::string& folder);

}  // namespace host
