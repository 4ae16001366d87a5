// The binary interface between the host program and a plug-in module. Shared by both
// sides: keep the layout (two data fields, six virtual operations in this slot order).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The status callback the host hands to a plug-in: hostId, icon handle, 3, 2, text.
// The text is valid only during the call. A null icon is the answer to kHostCommandReport.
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

// Commands the host sends on its own, through OnMenuCommand (the layout stays as it is).
// They are never items of a plug-in's menu, and a plug-in that does not know one ignores
// it, as any command it does not know.
//
// Reload: the host was asked to reload (SIGHUP: systemctl reload, log rotation). The
// plug-in reopens its log files, loads its certificates again and says so in its log; it
// goes on running whatever fails.
inline constexpr std::uint32_t kHostCommandReload = 0xF0;
// Report: the plug-in answers at once, on the caller's thread, with one call of the status
// callback whose icon is null (the only call with a null icon): an empty text when its
// service runs, else why it does not (what failed, the reason, the fix). The host shows
// nothing for it; plugin-host --start asks it after starting, to exit non-zero when a
// start failed.
inline constexpr std::uint32_t kHostCommandReport = 0xF1;

// The two exports of every plug-in module.
extern "C" {
using GetPluginVersionFunction = std::uint32_t (*)();
using GetPluginFunction = PluginInterface* (*)(PluginInterface** plugin);
}

inline constexpr const char* kGetPluginVersionSymbol = "GetPluginVersion";
inline constexpr const char* kGetPluginSymbol = "GetPlugin";
inline constexpr std::uint32_t kPluginInterfaceVersion = 2;
