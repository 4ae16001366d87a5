// The binary interface between the host program and a plug-in module. Shared by both
// sides: keep the layout (two data fields, six virtual operations in this slot order).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The status callback the host hands to a plug-in: hostId, icon handle, 3, 2, text.
// The text is valid only during the call.
using HostStatusCallback = void (*)(std::uint32_t hostId, const void* icon, std::uint32_t,
                                    std::uint32_t, const char* text);

// A plug-in's context menu, built by the plug-in and owned (and freed) by the host.
struct PluginMenuItem {
  std::uint32_t id = 0;  // hostId << 8 | command number; 0 for a separator
  std::string text;      // empty for a separator
  bool separator = false;
};

struct PluginMenu {
  std::vector<PluginMenuItem> items;
};

class PluginInterface {
 public:
  std::uint32_t hostId = 0;
  HostStatusCallback hostStatusCallback = nullptr;

  virtual void Startup() = 0;
  virtual void Shutdown() = 0;
  virtual std::uint32_t GetFlags() = 0;
  virtual const char* GetName() = 0;
  // A new menu; the caller owns it.
  virtual PluginMenu* BuildMenu() = 0;
  virtual void OnMenuCommand(std::uint32_t command) = 0;

 protected:
  // No destructor slot: the host never destroys a plug-in object through this interface.
  ~PluginInterface() = default;
};

// The two exports of every plug-in module.
extern "C" {
using GetPluginVersionFunction = std::uint32_t (*)();
using GetPluginFunction = PluginInterface* (*)(PluginInterface** plugin);
}

inline constexpr const char* kGetPluginVersionSymbol = "GetPluginVersion";
inline constexpr const char* kGetPluginSymbol = "GetPlugin";
inline constexpr std::uint32_t kPluginInterfaceVersion = 2;
