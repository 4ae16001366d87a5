// The command table of vemo-admin, family by family. Each family's file holds its rows
// and their handlers.
#pragma once

#include <span>

#include "admin_command.h"

namespace vemo::admin {

std::span<const CommandEntry> userCommands();
std::span<const CommandEntry> folderCommands();
std::span<const CommandEntry> banCommands();
std::span<const CommandEntry> settingCommands();
std::span<const CommandEntry> statsCommands();
std::span<const CommandEntry> liveCommands();
std::span<const CommandEntry> checkCommands();

}  // namespace vemo::admin
