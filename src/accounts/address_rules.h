// The address rules of an account: the addresses and CIDR blocks a login may come from
// (none listed: any) and those it may never come from. A denied entry wins over an
// allowed one.
#pragma once

#include <string>
#include <string_view>

#include "accounts/account.h"

namespace vemo {

// Whether a login of `account` from `ip` (the session's peer address as text) keeps its
// rules. An address that cannot be read is admitted only where no rule is set.
bool addressAdmitted(const Account& account, const std::string& ip);

// Why `text` cannot be a list of address rules (AddressBlocks' form: numeric addresses and
// CIDR blocks separated by commas, at most 256); empty when it can.
std::string addressRulesProblem(std::string_view text);

}  // namespace vemo
