// The texts the plug-in reports to the host: stopped, running and idle, busy with speeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemo {

inline constexpr const char* kPluginName = "Vemo FTP Server";

// "%.2f GB/s", "%.2f MB/s" or "%.2f KB/s" of a byte rate.
std::string speedText(std::uint32_t bytesPerSecond);

std::string stoppedStatusText();
std::string idleStatusText();
std::string busyStatusText(std::uint32_t downloadRate, std::uint32_t uploadRate);

// The service manager's one-line status (systemctl status), in English: stopped, or
// serving with the number of sessions and the summed speeds.
std::string serviceStatusText(bool running, std::size_t sessions, std::uint32_t downloadRate,
                              std::uint32_t uploadRate);

}  // namespace vemo
