// vemo-admin admin ...: the web administrators, hashed, with tokens shown once.
#include <gtest/gtest.h>

#include "accounts/password_hash.h"
#include "cli_fixture.h"
#include "platform/file_util.h"
#include "web/web_admins.h"

namespace vemo::admin::test {
namespace {

std::vector<WebAdmin> storedAdmins(const std::string& folder) {
  std::string error;
  const auto admins = parseWebAdmins(readFileFrom(folder + "/VemoFTP.webadmins", 0), error);
  EXPECT_TRUE(admins) << error;
  return admins ? *admins : std::vector<WebAdmin>{};
}

TEST_F(AdminTest, WebAdministratorsAreAddedHashedListedAndRemoved) {
  runSteps({
      {{"admin", "list"}, "", kExitOk, "", ""},
      {{"admin", "add", "root", "--password-stdin"}, "top-secret\n", kExitOk, "Added", ""},
      {{"admin", "add", "root", "--password-stdin"}, "other\n", kExitFailed, "", "already"},
      {{"admin", "add", "bad name", "--password-stdin"}, "x\n", kExitUsage, "", "letters"},
      {{"admin", "add", "empty", "--password-stdin"}, "", kExitFailed, "", ""},
      {{"admin", "add", "ops", "--password-stdin"}, "ops-pw\n", kExitOk, "", ""},
      {{"admin", "list"}, "", kExitOk, "root (0 API tokens)", ""},
      {{"admin", "remove", "nobody"}, "", kExitFailed, "", "no administrator"},
      {{"admin", "remove", "ops"}, "", kExitOk, "Removed", ""},
  });
  const std::vector<WebAdmin> admins = storedAdmins(folder());
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(admins[0].name, "root");
  EXPECT_TRUE(isPasswordHash(admins[0].passwordHash));
  EXPECT_TRUE(passwordMatches("top-secret", admins[0].passwordHash));
  EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.webadmins", 0).find("top-secret"), std::string::npos);
}

TEST_F(AdminTest, ATokenIsPrintedOnceAndKeptAsItsDigest) {
  ASSERT_EQ(run({"admin", "add", "root", "--password-stdin"}, "pw\n").code, kExitOk);
  const RunResult made = run({"admin", "token", "root"});
  ASSERT_EQ(made.code, kExitOk) << made.err;
  const std::string token = made.out.substr(0, made.out.find('\n'));
  ASSERT_EQ(token.size(), 64u);
  const std::string stored = readFileFrom(folder() + "/VemoFTP.webadmins", 0);
  EXPECT_EQ(stored.find(token), std::string::npos);
  EXPECT_NE(adminOfToken(storedAdmins(folder()), token), nullptr);
  EXPECT_EQ(run({"admin", "token", "nobody"}).code, kExitFailed);

  const RunResult revoked = run({"admin", "revoke-token", "root"});
  EXPECT_EQ(revoked.code, kExitOk);
  EXPECT_NE(revoked.out.find("Revoked 1"), std::string::npos);
  EXPECT_EQ(adminOfToken(storedAdmins(folder()), token), nullptr);
}

}  // namespace
}  // namespace vemo::admin::test
