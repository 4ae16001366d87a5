// The texts the plug-in reports to the host: stopped, running and idle, busy with speeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/local_texts.h"

namespace vemo {

inline constexpr const char* kPluginName = "Vemo FTP Server";

// "%.2f GB/s", "%.2f MB/s" or "%.2f KB/s" of a byte rate.
std::string speedText(std::uint32_t bytesPerSecond);

// The host's status line: "Vemo FTP Server: 离线" (offline, the FTP server is stopped),
// "Vemo FTP Server: 在线" (online: running, no session), or busy with the summed speeds of
// the sessions on two more lines, "下载速度" (download speed) and "上传速度" (upload speed).
std::string stoppedStatusText(TextLanguage language);
std::string idleStatusText(TextLanguage language);
std::string busyStatusText(TextLanguage language, std::uint32_t downloadRate,
                           std::uint32_t uploadRate);

// The service manager's one-line status (systemctl status), in English: stopped, or
// serving with the number of sessions and the summed speeds.
std::string serviceStatusText(bool running, std::size_t sessions, std::uint32_t downloadRate,
                              std::uint32_t uploadRate);

}  // namespace vemo
