// Where the host program lives: the folder that holds Plugins/.
#pragma once

#include <string>

namespace vemo {

// Full path of the running executable (/proc/self/exe), empty if unreadable.
std::string hostExecutablePath();
// `path` cut at its last "/" (the slash goes too); empty when there is none.
std::string parentFolder(const std::string& path);

}  // namespace vemo
