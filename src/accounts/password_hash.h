// Password hashes: making one for a new password and checking a password against what an
// account stores. What is stored is either a one-way hash in the crypt format
// ("$y$...", "$2b$...", "$6$..." and every other scheme libxcrypt knows, so hashes
// brought from other servers work) or, where the administrator keeps passwords
// reversible, the password itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/settings_names.h"

namespace vemo {

// Stands, in a copy of an account handed to an administrator's tool, for the password the
// account stores, which never leaves the server; given back, it keeps that password. No
// password can be this text: a line break ends every line a password is typed on.
inline constexpr char kStoredPasswordMark[] = "\n(password set)";

// True when `text` is a crypt-format hash (or setting) of a scheme libxcrypt knows and
// enables: then it is stored and checked as a hash, never as a password.
bool isPasswordHash(std::string_view text);

// A yescrypt hash of `password` with a fresh random salt at `cost`; nothing when the
// password cannot be hashed (a NUL byte in it, a cost out of range, no random bytes).
std::optional<std::string> hashPassword(std::string_view password, int cost);

// Whether `password` is the one `stored` stands for: a hash is computed again and
// compared, anything else compared as the password itself; both in constant time. An
// empty `stored` admits only an empty password.
bool passwordMatches(std::string_view password, std::string_view stored);

}  // namespace vemo
