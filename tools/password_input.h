// Reading a new password for vemo-admin: from the first line of standard input, or, when
// standard input is a terminal, from a prompt with echo off, typed twice. Never from the
// command line, where every user of the machine could read it.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

namespace vemo::admin {

// The users page takes at most this many bytes.
inline constexpr std::size_t kMaxPasswordBytes = 255;

// The password, or nothing with `error` set (no input, empty, too long, the two typed
// copies differ). Prompts go to `prompt`.
std::optional<std::string> readNewPassword(std::istream& in, bool inIsTerminal,
                                           std::ostream& prompt, std::string& error);

}  // namespace vemo::admin
