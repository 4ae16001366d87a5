// An account for a test: a name, its password and, where a test needs them, its login
// limit and idle time-out.
#pragma once

#include <cstdint>
#include <string>

#include "accounts/account.h"

namespace vemo::test {

inline Account makeAccount(const std::string& name, const std::string& password,
                           std::int32_t maxLogins = 0, std::int32_t timeoutSeconds = 300) {
  Account account(name);
  account.password = password;
  account.maxLogins = maxLogins;
  account.timeoutSeconds = timeoutSeconds;
  return account;
}

}  // namespace vemo::test
