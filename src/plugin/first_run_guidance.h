// The English steps printed after the welcome text when no window can show the settings:
// the way from a first start to a first login with vemo-admin.
#pragma once

#include <cstdint>
#include <string>

namespace vemo {

// `hostFolder` is the folder of plugin-host, where vemo-admin lies too; `port` the FTP
// port. The steps name the one command that manages this install: `sudo vemo-admin` for
// the packaged service (its program folder holds the service marker), else the vemo-admin
// beside plugin-host, by its full path.
std::string firstRunGuidance(const std::string& hostFolder, std::uint16_t port);

}  // namespace vemo
