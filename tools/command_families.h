// The command table of vemo-admin, family by family. Each family's file holds its rows
// and their handlers.
#pragma once

#include <span>

#include "cli_command.h"

namespace vemo::admin {

std::span<const CliCommand> userCommands();
std::span<const CliCommand> folderCommands();
std::span<const CliCommand> banCommands();
std::span<const CliCommand> settingCommands();
std::span<const CliCommand> statsCommands();
std::span<const CliCommand> liveCommands();
std::span<const CliCommand> checkCommands();
std::span<const CliCommand> storeCommands();
std::span<const CliCommand> webAdminCommands();

}  // namespace vemo::admin
