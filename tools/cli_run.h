// vemo-admin's entry: runs one command line against an environment and returns the
// exit code (0 done, 1 refused or failed, 2 usage error).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli_command.h"

namespace vemo::admin {

// `words` are the arguments after the program name.
int runAdmin(const std::vector<std::string>& words, AdminEnvironment& environment);

// The text of --help.
void printHelp(std::ostream& out);

}  // namespace vemo::admin
