// Finding the install folder: the registry value "Path", else <host folder>/Plugins/Vemo FTP Server
// (which is then stored as "Path").
#pragma once

#include <string>

namespace vemo {

std::string findInstallFolder();

}  // namespace vemo
