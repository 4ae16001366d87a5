// Passwords become hashes on their way in: those an administrator gives (every path that
// sets one goes through the actions, which call hashNewPasswords) and those an older
// accounts file still holds as given (upgradePlaintextPasswords, right after start-up has
// loaded the file). Hashing takes milliseconds a password, so both run with no lock of the
// account list held. "ReversiblePasswords" = Yes leaves passwords as given.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "accounts/account.h"

namespace vemo {

class ServerCore;
class SettingsStore;

// Replaces every password of `accounts` that is neither empty, nor a hash already (one
// brought from another server is stored as given), nor the stored-password mark, by its
// hash at "PasswordHashCost". The number replaced; nothing (and `accounts` as they were)
// when one could not be hashed. Does nothing under "ReversiblePasswords" = Yes.
std::optional<std::size_t> hashNewPasswords(std::vector<Account>& accounts,
                                            SettingsStore& settings);

// With the FTP server: hashes the passwords the loaded accounts hold as given, puts the
// hashes in the live list and writes the accounts file back at once (atomically). The
// text log says how many were hashed. The number hashed.
std::size_t upgradePlaintextPasswords(ServerCore& core);

}  // namespace vemo
