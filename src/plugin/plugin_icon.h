// The three status icons. The host receives a pointer to one of them as the icon handle.
#pragma once

namespace vemo {

struct PluginIcon {
  int resourceId;
  const char* name;
};

inline constexpr PluginIcon kIconRunning{141, "running"};
inline constexpr PluginIcon kIconBusy{142, "busy"};
inline constexpr PluginIcon kIconStopped{143, "stopped"};

}  // namespace vemo
