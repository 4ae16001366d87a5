// File-backed registry values.
#include "platform/registry.h"

#include <cstdlib>

#include "platform/file_util.h"

namespace vemo {

// When XDG_CONFIG_HOME is empty or unset, HOME is used; when HOME is unset too, the base becomes
// "/.config". Slashes in the key make nested folders: key "A/B" under base "/x" gives
// "/x/registry/A/B".
std::string registryKeyFolder(const std::string& key) {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] != '\0') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/registry/" + key;
}

std::optional<std::string> readRegistryValue(const std::string& key, const std::string& name) {
  // A value name with a slash would address another key; such names do not exist.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  const std::string path = registryKeyFolder(key) + "/" + name;
  if (!isRegularFile(path)) {
    return std::nullopt;
  }
  // The bytes come back unchanged, trailing line breaks included; findInstallFolder trims those
  // itself.
  return readFileFrom(path, 0);
}

bool writeRegistryValue(const std::string& key, const std::string& name, const std::string& value) {
  // This is the same name check as readRegistryValue, so a write cannot land in another key's
  // folder or in the key's own folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return false;
  }
  const std::string folder = registryKeyFolder(key);
  if (!makeFolders(folder)) {
    return false;
  }
  return replaceFileAtomically(folder + "/" + name, value, 0644);
}

}  // namespace vemo
