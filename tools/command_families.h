// The command table of vemo-admin, family by family. Each family's file holds its rows
// and their handlers.
#pragma once

#include <span>

#include "admin_command.h"

namespace vemo::admin {

std::span<const CommandSpec> userCommands();
std::span<const CommandSpec> folderCommands();
std::span<const CommandSpec> banCommands();
std::span<const CommandSpec> settingCommands();
std::span<const CommandSpec> statsCommands();
std::span<const CommandSpec> liveCommands();

}  // namespace vemo::admin
