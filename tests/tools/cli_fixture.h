// A temporary install folder and a way to run vemo-admin commands against it in-process.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "accounts/accounts_file.h"
#include "cli_run.h"
#include "support/temp_dir.h"

namespace vemo::admin::test {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// One step of a scripted table: a command line, its standard input, and what must come of it.
struct Step {
  std::vector<std::string> words;
  std::string input;
  int code;
  std::string outHas;  // "" = anything
  std::string errHas;
};

// Runs vemo-admin's command line on the install folder `folder`, with `input` as its
// standard input.
inline RunResult runAdminOn(const std::string& folder, const std::vector<std::string>& words,
                            const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  AdminEnvironment environment;
  environment.findInstallFolder = [folder] { return folder; };
  environment.in = &in;
  environment.out = &out;
  environment.err = &err;
  environment.lockWaitMs = 200;
  RunResult result;
  result.code = runAdmin(words, environment);
  result.out = out.str();
  result.err = err.str();
  return result;
}

class AdminTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.file("install"); }

  RunResult run(const std::vector<std::string>& words, const std::string& input = "") {
    return runAdminOn(folder(), words, input);
  }

  void runSteps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      std::string line;
      for (const std::string& word : step.words) {
        line += "[" + word + "] ";
      }
      SCOPED_TRACE(line);
      const RunResult result = run(step.words, step.input);
      EXPECT_EQ(result.code, step.code) << result.err;
      EXPECT_NE(result.out.find(step.outHas), std::string::npos) << result.out;
      EXPECT_NE(result.err.find(step.errHas), std::string::npos) << result.err;
    }
  }

  // The accounts file as an independent reader sees it (built-in key).
  AccountsImage savedAccounts(std::string_view key = kBuiltInAccountsKey) const {
    const AccountsFileRead read = readAccountsFile(folder() + "/VemoFTP.accounts", key);
    EXPECT_EQ(read.state, AccountsFileState::kLoaded);
    return read.image;
  }

  vemo::test::TempDir dir_;
};

}  // namespace vemo::admin::test
