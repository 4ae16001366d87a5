// FolderQuotas without a server: how quotas of several accounts and nested folders combine,
// what a walk counts, and the reservations of uploads before and after a folder's walk.
#include "ftp/folder_quotas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "accounts/account_list.h"
#include "config/settings_store.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace vemo {
namespace {

class FolderQuotasTest : public ::testing::Test {
 protected:
  void write(const std::string& name, std::size_t bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_.file(name)).parent_path());
    std::ofstream(dir_.file(name), std::ios::binary) << std::string(bytes, 'x');
  }
  AccountDirectory folder(const std::string& name, std::uint64_t bytes, std::uint64_t files = 0) {
    AccountDirectory directory{dir_.file(name), 0xFF};
    directory.quotaBytes = bytes;
    directory.quotaFiles = files;
    return directory;
  }
  FolderQuotaUsage usageOf(const std::string& name) {
    for (const FolderQuotaUsage& usage : quotas_.usage()) {
      if (usage.path == dir_.file(name)) {
        return usage;
      }
    }
    ADD_FAILURE() << "no quota folder " << name;
    return {};
  }
  // A new file's upload into `name`.
  UploadPlan newFile(const std::string& name) {
    UploadPlan plan;
    plan.localPath = dir_.file(name);
    plan.newFile = true;
    return plan;
  }

  test::TempDir dir_;
  SettingsStore settings_;
  AccountList accounts_{settings_};
  FolderQuotas quotas_{accounts_, settings_};
};

TEST_F(FolderQuotasTest, EveryQuotaOnTheWayUpHoldsAndTheStrictestOfOneFolder) {
  write("a/old.bin", 100);
  write("a/sub/old.bin", 50);
  write("a/sub/.vemo-upload-x", 999);  // a replacement's temporary counts as nothing
  Account anna = test::makeAccount("anna", "");
  anna.directories = {folder("a", 1000, 10), folder("a/sub", 300)};
  Account bob = test::makeAccount("bob", "");
  bob.directories = {folder("a/sub", 500, 3), folder("b", 0)};  // b: no quota
  accounts_.replaceAccounts({anna, bob});
  quotas_.measureNow();
  ASSERT_EQ(quotas_.usage().size(), 2u);
  const FolderQuotaUsage outer = usageOf("a");
  EXPECT_EQ(outer.usedBytes, 150u);
  EXPECT_EQ(outer.usedFiles, 2u);
  EXPECT_TRUE(outer.measured);
  const FolderQuotaUsage inner = usageOf("a/sub");
  EXPECT_EQ(inner.quotaBytes, 300u);  // anna's 300 and bob's 500: the smaller
  EXPECT_EQ(inner.quotaFiles, 3u);
  EXPECT_EQ(inner.usedBytes, 50u);

  // Into the subfolder: its 300 bytes hold (250 left), and the outer quota counts it too.
  QuotaRefusal refusal = QuotaRefusal::kNone;
  auto upload = quotas_.beginUpload(newFile("a/sub/new.bin"), refusal);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->grant(200), 200u);
  EXPECT_EQ(upload->grant(100), 50u);
  EXPECT_EQ(upload->grant(1), 0u);
  upload->end(true);
  EXPECT_EQ(usageOf("a/sub").usedBytes, 300u);
  EXPECT_EQ(usageOf("a").usedBytes, 400u);
  EXPECT_EQ(usageOf("a").usedFiles, 3u);
  // The subfolder is full; the outer folder still has room beside it.
  EXPECT_EQ(quotas_.check(newFile("a/sub/more.bin")), QuotaRefusal::kBytes);
  EXPECT_EQ(quotas_.check(newFile("a/more.bin")), QuotaRefusal::kNone);
  EXPECT_EQ(quotas_.check(newFile("b/any.bin")), QuotaRefusal::kNone);
  // A name that merely begins like the folder is not in it.
  EXPECT_EQ(quotas_.check(newFile("a/subway.bin")), QuotaRefusal::kNone);
}

TEST_F(FolderQuotasTest, UntilMeasuredUploadsAreAllowedAndCounted) {
  Account anna = test::makeAccount("anna", "");
  anna.directories = {folder("a", 100, 1)};
  accounts_.replaceAccounts({anna});
  QuotaRefusal refusal = QuotaRefusal::kNone;
  auto first = quotas_.beginUpload(newFile("a/one.bin"), refusal);
  auto second = quotas_.beginUpload(newFile("a/two.bin"), refusal);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->grant(500), 500u);
  const FolderQuotaUsage counting = usageOf("a");
  EXPECT_FALSE(counting.measured);
  EXPECT_EQ(counting.usedBytes, 500u);
  EXPECT_EQ(counting.usedFiles, 2u);
  // The walk meets the file that an upload under way writes and counts it once.
  write("a/one.bin", 500);
  quotas_.measureNow();
  EXPECT_TRUE(usageOf("a").measured);
  EXPECT_EQ(usageOf("a").usedBytes, 500u);
  EXPECT_EQ(second->grant(1), 0u);  // enforced from now on
  first->end(true);
  second->end(true);
  EXPECT_EQ(usageOf("a").usedBytes, 500u);
  EXPECT_EQ(quotas_.check(newFile("a/three.bin")), QuotaRefusal::kFiles);
}

TEST_F(FolderQuotasTest, AReplacementCountsOnlyWhatItAddsAndAGivenUpOneNothing) {
  write("a/keep.bin", 400);
  Account anna = test::makeAccount("anna", "");
  anna.directories = {folder("a", 1000)};
  accounts_.replaceAccounts({anna});
  quotas_.measureNow();
  UploadPlan replace;
  replace.localPath = dir_.file("a/keep.bin");
  replace.base = 400;
  replace.inPlace = false;
  QuotaRefusal refusal = QuotaRefusal::kNone;
  auto upload = quotas_.beginUpload(replace, refusal);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->grant(900), 900u);  // 400 were the old file's
  EXPECT_EQ(usageOf("a").usedBytes, 900u);
  EXPECT_EQ(upload->grant(200), 100u);
  upload->end(false);
  EXPECT_EQ(usageOf("a").usedBytes, 400u);
  // A smaller replacement frees the difference; ALLO weighs the final size.
  upload = quotas_.beginUpload(replace, refusal);
  EXPECT_EQ(upload->grant(10), 10u);
  upload->end(true);
  EXPECT_EQ(usageOf("a").usedBytes, 10u);
  UploadPlan announced = newFile("a/big.bin");
  announced.announced = 991;
  EXPECT_EQ(quotas_.check(announced), QuotaRefusal::kBytes);
  announced.announced = 990;
  EXPECT_EQ(quotas_.check(announced), QuotaRefusal::kNone);
  // A rename in weighs the quota where it arrives; out of it, the room comes back.
  EXPECT_FALSE(quotas_.moveUsage(dir_.file("b/x"), dir_.file("a/x"), 991, 1, true));
  EXPECT_TRUE(quotas_.moveUsage(dir_.file("b/x"), dir_.file("a/x"), 990, 1, true));
  EXPECT_EQ(usageOf("a").usedBytes, 1000u);
  EXPECT_TRUE(quotas_.moveUsage(dir_.file("a/x"), dir_.file("a/y"), 990, 1, true));
  EXPECT_TRUE(quotas_.moveUsage(dir_.file("a/y"), dir_.file("b/y"), 990, 1, true));
  quotas_.fileRemoved(dir_.file("a/keep.bin"), 10);
  EXPECT_EQ(usageOf("a").usedBytes, 0u);
  EXPECT_EQ(usageOf("a").usedFiles, 0u);
}

}  // namespace
}  // namespace vemo
