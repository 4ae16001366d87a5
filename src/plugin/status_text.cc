// The texts the plug-in reports to the host.
#include "plugin/status_text.h"

#include <cstdio>

namespace vemo {

// The unit is chosen by the thresholds 2^30 and 2^20 and the rate is divided as a double. For
// example, 1536 gives "1.50 KB/s", 1048576 gives "1.00 MB/s" and 0 gives "0.00 KB/s". The uint32
// maximum gives "4.00 GB/s", which fits the 64-byte buffer easily.
std::string speedText(std::uint32_t bytesPerSecond) {
  char buffer[64];
  const double rate = bytesPerSecond;
  if (bytesPerSecond >= 0x40000000u) {
    std::snprintf(buffer, sizeof buffer, "%.2f GB/s", rate / 1073741824.0);
  } else if (bytesPerSecond >= 0x100000u) {
    std::snprintf(buffer, sizeof buffer, "%.2f MB/s", rate / 1048576.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f KB/s", rate / 1024.0);
  }
  return buffer;
}

std::string stoppedStatusText(TextLanguage language) {
  return std::string(kPluginName) + (language == TextLanguage::kEnglish ? ": offline" : ": 离线");
}

std::string idleStatusText(TextLanguage language) {
  return std::string(kPluginName) + (language == TextLanguage::kEnglish ? ": online" : ": 在线");
}

// The CRLF before each label puts the name, the download speed and the upload speed on three
// separate lines.
std::string busyStatusText(TextLanguage language, std::uint32_t downloadRate,
                           std::uint32_t uploadRate) {
  const bool english = language == TextLanguage::kEnglish;
  return std::string(kPluginName) + (english ? "\r\nDownload speed: " : "\r\n下载速度: ") +
         speedText(downloadRate) + (english ? "\r\nUpload speed: " : "\r\n上传速度: ") +
         speedText(uploadRate);
}

std::string serviceStatusText(bool running, std::size_t sessions, std::uint32_t downloadRate,
                              std::uint32_t uploadRate) {
  if (!running) {
    return "FTP server stopped";
  }
  // Only exactly one session takes the singular. For example, 0 gives "Serving: 0 sessions, ...".
  return "Serving: " + std::to_string(sessions) + (sessions == 1 ? " session" : " sessions") +
         ", download " + speedText(downloadRate) + ", upload " + speedText(uploadRate);
}

}  // namespace vemo
