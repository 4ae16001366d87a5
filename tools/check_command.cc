// vemo-admin check: the settings and accounts files of an install folder checked as the
// server would read them, without starting anything or writing anything.
#include <ostream>
#include <string>
#include <vector>

#include "accounts/accounts_file.h"
#include "cli_session.h"
#include "command_families.h"
#include "config/setting_rules.h"
#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "platform/file_util.h"
#include "platform/install_files.h"

namespace vemo::admin {
namespace {

// What is wrong with the settings file; `settings` gets the values the server would use.
void checkSettings(const std::string& path, const std::string& folder, SettingsStore& settings,
                   std::vector<std::string>& problems) {
  // Defaults come first, so a missing file, or keys the file leaves out, still give the values the
  // server would start with; checkAccounts then takes its key from these values.
  applyDefaultSettings(settings, folder);
  // The switch covers each file state, and only a loaded file goes on to the rule checks.
  switch (loadSettingsFile(settings, path)) {
    case SettingsFileState::kMissing:
      return;
    case SettingsFileState::kUnreadable:
      problems.push_back(path +
                         ": not a settings file this server reads (no \"# TSettings v2\" "
                         "header, or not text); the server would keep it aside and use defaults");
      return;
    case SettingsFileState::kLoaded:
      break;
  }
  // The rules see the defaults and the file's values merged, as the server would use them.
  for (const SettingProblem& problem : settingsProblems(settings.Snapshot())) {
    problems.push_back(path + ": " + problem.text);
  }
}

void checkAccounts(const std::string& path, SettingsStore& settings,
                   std::vector<std::string>& problems) {
  // The key comes from the settings just checked, so a wrong AccountsKey in the settings file
  // shows up here as an unreadable accounts file.
  const AccountsFileRead read = readAccountsFile(path, accountsKey(settings));
  if (read.state == AccountsFileState::kMissing) {
    return;
  }
  if (read.state == AccountsFileState::kUnreadable) {
    problems.push_back(path +
                       ": cannot be read (a wrong \"AccountsKey\" setting, or not an accounts "
                       "file); the server would keep it aside and start without accounts");
    return;
  }
  // Every account and every folder is checked, so one run reports all problems, not just the
  // first.
  for (const Account& account : read.image.accounts) {
    if (account.name.empty()) {
      problems.push_back(path + ": an account has an empty name");
    }
    for (const AccountDirectory& directory : account.directories) {
      std::string problem = folderPathProblem(directory.path);
      // folderPathProblem's verdict wins; only when it finds nothing is an empty or relative path
      // reported. For example, "ftp/pub" gives "a folder path must be absolute (not \"ftp/pub\")".
      if (problem.empty() && (directory.path.empty() || directory.path[0] != '/')) {
        problem = "a folder path must be absolute (not \"" + directory.path + "\")";
      }
      if (!problem.empty()) {
        problems.push_back(path + ": user \"" + account.name + "\": " + problem);
      }
    }
  }
}

int check(CliSession& session, const CommandArgs&) {
  const std::string folder = session.findInstallFolder();
  // Without an install folder nothing is checked, and the exit code is 1.
  if (folder.empty()) {
    return kExitFailed;
  }
  std::vector<std::string> problems;
  SettingsStore settings;
  checkSettings(folder + kSettingsFileName, folder, settings, problems);
  checkAccounts(folder + kAccountsFileName, settings, problems);
  // Each problem gets its own error line, then a count line; two problems give "2 problems in"
  // plus the folder. Any problem at all makes the exit code 1.
  if (!problems.empty()) {
    for (const std::string& problem : problems) {
      reportError(session, problem);
    }
    reportError(session, std::to_string(problems.size()) +
                             (problems.size() == 1 ? " problem" : " problems") + " in " + folder);
    return kExitFailed;
  }
  session.out() << "OK: the settings and accounts in " << folder << " are valid\n";
  return kExitOk;
}

// The verb is empty, so the first word alone selects this entry. It takes no operands or options,
// and changes is false, so no lock is taken.
constexpr CliCommand kCheckCommands[] = {
    {"check", "", "",
     "Check the settings file and the accounts file of the install folder as the server "
     "would read them, starting and changing nothing: prints OK, or lists each problem and "
     "exits 1. Missing files are fine (the server starts with defaults).",
     0, 0, "", false, check},
};

}  // namespace

std::span<const CliCommand> checkCommands() {
  return kCheckCommands;
}

}  // namespace vemo::admin
