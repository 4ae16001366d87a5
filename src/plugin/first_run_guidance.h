// The English steps printed after the welcome text when no window can show the settings:
// the way from a first start to a first login with vemo-admin.
#pragma once

#include <string>

namespace vemo {

// `hostFolder` is the folder of plugin-host, where vemo-admin lies too.
std::string firstRunGuidance(const std::string& hostFolder);

}  // namespace vemo
