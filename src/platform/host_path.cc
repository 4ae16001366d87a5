// Where the host program lives.
#include "platform/host_path.h"

#include <unistd.h>

#include <vector>

namespace vemo {

std::string hostExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither terminates nor reports truncation, so a result that fills the buffer counts
  // as unreadable.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
    return {};
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string parentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  // "/a/b" gives "/a"; "/b" gives an empty string, just as a path with no slash does.
  return path.substr(0, slash);
}

}  // namespace vemo
