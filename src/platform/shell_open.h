// Hands a web address or a file to the desktop's default program (xdg-open), detached.
#pragma once

#include <string>

namespace vemo {

// Starts `xdg-open target` in the background; returns whether it could be started.
// The target is passed as one argument, never through a shell command line.
bool shellOpen(const std::string& target);

}  // namespace vemo
