// Finding (and remembering) the install folder.
#include "platform/install_folder.h"

#include "platform/host_path.h"
#include "platform/install_files.h"
#include "platform/registry.h"

namespace vemo {

std::string findInstallFolder() {
  std::string folder = readRegistryValue(kVemoRegistryKey, "Path").value_or("");
  // A value written by hand with echo ends in a line break that is not part of the path.
  while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) {
    folder.pop_back();
  }
  if (!folder.empty()) {
    return folder;
  }
  folder = parentFolder(hostExecutablePath()) + kInstallFolderBelowHost;
  writeRegistryValue(kVemoRegistryKey, "Path", folder);  // a failure is not fatal
  return folder;
}

}  // namespace vemo
