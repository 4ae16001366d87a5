// An account list with the settings and the text log it reads, for tests of the
// accounts alone (no server, no sessions).
#pragma once

#include "accounts/account_list.h"
#include "config/settings_store.h"
#include "logs/server_log.h"

namespace vemo::test {

struct StandaloneAccounts {
  SettingsStore settings;
  ServerLog log{settings};
  AccountList list{settings};
};

}  // namespace vemo::test
