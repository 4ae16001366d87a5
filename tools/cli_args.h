// Splitting a vemo-admin command line: which table entry it names, and its operands and
// options as that entry allows them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli_command.h"

namespace vemo::admin {

struct ParsedCommand {
  const CliCommand* command = nullptr;
  CommandArgs args;
};

// The parsed command, or nothing with `error` set to a one-line reason. Surplus operands
// are never repeated in the reason: one of them might be a secret typed by mistake.
std::optional<ParsedCommand> parseArguments(std::span<const CliCommand> table,
                                            const std::vector<std::string>& words,
                                            std::string& error);

// True when the command line asks for help ("--help", "-h" or "help" before any "--").
bool asksForHelp(const std::vector<std::string>& words);

}  // namespace vemo::admin
