// The accounts file: the exact image, the cipher around it, hostile images, and the
// file on disk (mode, atomic replace, unreadable files kept aside).
#include "accounts/accounts_file.h"
#include "store/file_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account_list.h"
#include "accounts/hex.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/server_log.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

using test::fromHex;
using test::toHex;

// The one-account example: anonymous, no password, defaults, one folder with 0xA1.
const std::string kExampleImageHex =
    "00 02 00 00 | 01 00 00 00 | 61 6E 6F 6E 79 6D 6F 75 73 00 | 00 | 00 00 00 00 | 00 00 00 00 | "
    "2C 01 00 00 |"
    " 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 |"
    " 01 00 00 00 | 43 3A 5C 66 74 70 00 | A1 00 00 00 | 00 00 00 00";
// The same image enciphered by an independent Blowfish with the built-in key.
const std::string kExampleFileHex =
    "5388aa4491ceea81f3e0e4f48f374be9e226d11e3741f4cdbe14af70616a17ea36a7ef97c50158e436a7ef97c50158"
    "e4"
    "36a7ef97c50158e44588b37966920e48eb4de2d7c76a035c36a7ef97c50158e4";
// The empty list's 12-byte image, enciphered with the built-in key: 16 bytes (32 hex digits),
// because the data is padded to whole 8-byte blocks.
const std::string kEmptyFileHex = "f852331a58156e9936a7ef97c50158e4";

// Matches kExampleImageHex exactly, as the byte-for-byte test checks.
Account exampleAccount() {
  Account account("anonymous");
  // The folder's bytes are opaque to the format; these are the ones of the example.
  account.directories.push_back(AccountDirectory{"C:\\ftp", kDefaultDirectoryPermissions});
  return account;
}

// Covers a negative per-IP limit, totals above 32 bits and at the 64-bit maximum, UTF-8 names,
// passwords and folders, and run-time counters that must not be written.
std::vector<Account> severalAccounts() {
  Account anna("anna");
  anna.password = "s3cret pass";
  anna.maxLogins = 3;
  anna.maxLoginsPerIp = -2;
  anna.timeoutSeconds = 60;
  anna.maxUploadKBps = 100;
  anna.maxDownloadKBps = 200;
  anna.ratio = 4;
  anna.setBytesDownloaded(0x1'2345'6789ULL);  // above 4 GiB
  anna.setBytesUploaded(0xFFFF'FFFF'FFFF'FFFFULL);
  anna.directories = {{"/srv/ftp", 0xFF}, {"/srv/ftp/pub", 0x21}, {"/", 0x01}};
  anna.loggedInCount = 5;  // run-time only: never stored
  anna.ipLoginCounts.push_back(IpLoginCount{"10.0.0.1", 5});
  Account bob("bob");
  Account chinese("用户");
  chinese.password = "密码";
  chinese.directories = {{"/home/共享", 0xA1}};
  return {anna, bob, chinese};
}

// Compares only the stored fields; whatever the expected side holds, the read accounts must have
// no login count and no per-address counts.
void expectSameStored(const std::vector<Account>& actual, const std::vector<Account>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].password, expected[i].password);
    EXPECT_EQ(actual[i].directories, expected[i].directories);
    EXPECT_EQ(actual[i].maxLogins, expected[i].maxLogins);
    EXPECT_EQ(actual[i].maxLoginsPerIp, expected[i].maxLoginsPerIp);
    EXPECT_EQ(actual[i].timeoutSeconds, expected[i].timeoutSeconds);
    EXPECT_EQ(actual[i].maxUploadKBps, expected[i].maxUploadKBps);
    EXPECT_EQ(actual[i].maxDownloadKBps, expected[i].maxDownloadKBps);
    EXPECT_EQ(actual[i].ratio, expected[i].ratio);
    EXPECT_EQ(actual[i].bytesDownloaded(), expected[i].bytesDownloaded());
    EXPECT_EQ(actual[i].bytesUploaded(), expected[i].bytesUploaded());
    EXPECT_EQ(actual[i].loggedInCount, 0);
    EXPECT_TRUE(actual[i].ipLoginCounts.empty());
  }
}

TEST(AccountsImageTest, ExampleImageByteForByte) {
  const std::string image = buildAccountsImage({exampleAccount()}, {});
  EXPECT_EQ(image.size(), 78u);
  EXPECT_EQ(toHex(image), toHex(fromHex(kExampleImageHex)));
  // The built image, enciphered here, equals the independently enciphered file, so the cipher, the
  // key handling and the padding all match byte for byte.
  EXPECT_EQ(toHex(encryptAccountsImage(image, kBuiltInAccountsKey)), kExampleFileHex);
}

TEST(AccountsImageTest, TheTransferLogMarkIsATrailerThatEarlierReadersSkip) {
  Account anna("anna");
  anna.setBytesDownloaded(5'000'000'000);
  const std::string plain = buildAccountsImage({anna}, {"192.0.2.7"});
  const TransferLogMark mark{123456, 0x0123456789ABCDEFULL};
  const std::string marked = buildAccountsImage({anna}, {"192.0.2.7"}, mark);
  // The image as before, then the trailer: a reader that stops after the blacklist (every
  // version so far) reads the same accounts.
  ASSERT_EQ(marked.substr(0, plain.size()), plain);
  // The mark adds 20 bytes after the blacklist and changes nothing before it.
  EXPECT_EQ(marked.size(), plain.size() + 20);
  const std::optional<AccountsImage> read = parseAccountsImage(marked);
  ASSERT_TRUE(read && read->transferMark);
  EXPECT_EQ(read->transferMark->length, mark.length);
  EXPECT_EQ(read->transferMark->fingerprint, mark.fingerprint);
  EXPECT_EQ(read->accounts.at(0).bytesDownloaded(), 5'000'000'000u);
  // Enciphered with its zero padding, and without a mark: none is read.
  const std::optional<std::string> padded =
      decryptAccountsData(encryptAccountsImage(plain, kBuiltInAccountsKey), kBuiltInAccountsKey);
  ASSERT_TRUE(padded);
  const std::optional<AccountsImage> unmarked = parseAccountsImage(*padded);
  ASSERT_TRUE(unmarked);
  EXPECT_FALSE(unmarked->transferMark);
}

TEST(AccountsImageTest, FolderQuotasAreATrailerThatEarlierReadersSkip) {
  std::vector<Account> accounts = severalAccounts();
  const std::string without = buildAccountsImage(accounts, {"192.0.2.7"});
  accounts[0].directories[1].quotaBytes = 5'000'000'000;
  accounts[0].directories[1].quotaFiles = 7;
  accounts[2].directories[0].quotaFiles = 1;
  const TransferLogMark mark{123456, 0x0123456789ABCDEFULL};
  const std::string with = buildAccountsImage(accounts, {"192.0.2.7"}, mark);
  // Without a quota the image is the earlier one; with quotas it follows the mark, where a
  // reader that knows only the mark stops, with the same accounts and the mark.
  EXPECT_EQ(buildAccountsImage(severalAccounts(), {"192.0.2.7"}, mark).size(), without.size() + 20);
  ASSERT_EQ(with.substr(0, without.size() + 20),
            buildAccountsImage(severalAccounts(), {"192.0.2.7"}, mark));
  // 20 for the mark, then 8 bytes for the quota trailer and 24 for each folder with a quota; two
  // folders have one (anna's second and the third account's first), giving 8 + 2 × 24.
  EXPECT_EQ(with.size(), without.size() + 20 + 8 + 2 * 24);
  const std::optional<AccountsImage> read =
      parseAccountsImage(decryptAccountsData(encryptAccountsImage(with, "k"), "k").value());
  ASSERT_TRUE(read && read->transferMark);
  EXPECT_EQ(read->transferMark->length, mark.length);
  expectSameStored(read->accounts, accounts);
  // An older file (no quota trailer, with or without a mark) loads with no quota anywhere.
  for (const std::optional<TransferLogMark>& marked :
       {std::optional<TransferLogMark>(), std::optional<TransferLogMark>(mark)}) {
    const std::optional<AccountsImage> older =
        parseAccountsImage(buildAccountsImage(severalAccounts(), {}, marked));
    ASSERT_TRUE(older);
    for (const Account& account : older->accounts) {
      for (const AccountDirectory& directory : account.directories) {
        EXPECT_EQ(directory.quotaBytes, 0u);
        EXPECT_EQ(directory.quotaFiles, 0u);
      }
    }
  }
  // A quota for a folder that is not there, or a cut trailer, is a damaged image.
  std::string stray = without;
  for (const std::uint32_t word : {0x41545146u, 1u, 1u, 9u}) {
    for (int i = 0; i < 4; ++i) {
      stray.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
    }
  }
  stray.append(16, '\1');
  EXPECT_FALSE(parseAccountsImage(stray));
  // Cutting 3 bytes leaves a partial quota trailer, and the parser rejects it rather than dropping
  // it.
  EXPECT_FALSE(parseAccountsImage(with.substr(0, with.size() - 3)));
}

TEST(AccountsImageTest, EmptyListIsTwelveBytesPaddedToSixteen) {
  const std::string image = buildAccountsImage({}, {});
  // Three 4-byte words with no accounts and no bans; encryption pads these 12 bytes to 16.
  EXPECT_EQ(toHex(image), "000200000000000000000000");
  EXPECT_EQ(toHex(encryptAccountsImage(image, kBuiltInAccountsKey)), kEmptyFileHex);
}

TEST(AccountsImageTest, WholeBlocksGetNoPadding) {
  // 12 bytes of header and counts + two 6-byte strings = 24, already whole blocks.
  const std::string image = buildAccountsImage({}, {"1.2.3", "4.5.6"});
  ASSERT_EQ(image.size(), 24u);
  // 24 is already a multiple of 8, so encryption adds nothing.
  EXPECT_EQ(encryptAccountsImage(image, kBuiltInAccountsKey).size(), 24u);
}

TEST(AccountsImageTest, ParsesAnIndependentlyEncipheredFile) {
  // The file was enciphered outside this code, so decrypting it checks the cipher in the other
  // direction.
  const auto plain = decryptAccountsData(fromHex(kExampleFileHex), kBuiltInAccountsKey);
  ASSERT_TRUE(plain.has_value());
  const auto parsed = parseAccountsImage(*plain);
  ASSERT_TRUE(parsed.has_value());
  expectSameStored(parsed->accounts, {exampleAccount()});
  EXPECT_TRUE(parsed->banList.empty());
}

TEST(AccountsImageTest, RoundTripKeepsOrderTotalsAndBlacklist) {
  const std::vector<Account> accounts = severalAccounts();
  // The duplicate ban is kept, in order; the image does not remove duplicates. Any key string
  // works, not only the built-in one.
  const std::vector<std::string> bans = {"10.0.0.7", "192.168.1.1", "10.0.0.7"};
  const std::string file = encryptAccountsImage(buildAccountsImage(accounts, bans), "another key");
  const auto parsed = parseAccountsImage(decryptAccountsData(file, "another key").value());
  ASSERT_TRUE(parsed.has_value());
  expectSameStored(parsed->accounts, accounts);
  EXPECT_EQ(parsed->banList, bans);
}

TEST(AccountsImageTest, ImagesGrowPastSixtyFourKiB) {
  std::vector<Account> accounts;
  for (int i = 0; i < 600; ++i) {
    Account account("user" + std::to_string(i));
    account.directories.push_back(
        AccountDirectory{"/srv/" + std::string(200, 'd') + std::to_string(i), 0x21});
    accounts.push_back(account);
  }
  const std::string image = buildAccountsImage(accounts, {"10.0.0.1"});
  ASSERT_GT(image.size(), 65536u);
  // value_or turns a failed decryption into an empty image, which the parser rejects, so either
  // failure ends at the ASSERT below.
  const auto parsed = parseAccountsImage(
      decryptAccountsData(encryptAccountsImage(image, "k"), "k").value_or(std::string()));
  ASSERT_TRUE(parsed.has_value());
  expectSameStored(parsed->accounts, accounts);
  EXPECT_EQ(parsed->banList, std::vector<std::string>{"10.0.0.1"});
}

// Strings are written up to their first zero byte, so the name reads back as "ev" and the password
// as "pa"; the fields after them, such as the timeout and the ban list, are still read from the
// right offsets.
TEST(AccountsImageTest, ZeroByteInsideAStringCannotShiftTheFields) {
  Account odd(std::string("ev\0il", 5));
  odd.password = std::string("pa\0ss", 5);
  odd.timeoutSeconds = 77;
  const auto parsed = parseAccountsImage(buildAccountsImage({odd}, {"1.1.1.1"}));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->accounts.size(), 1u);
  EXPECT_EQ(parsed->accounts[0].name, "ev");
  EXPECT_EQ(parsed->accounts[0].password, "pa");
  EXPECT_EQ(parsed->accounts[0].timeoutSeconds, 77);
  EXPECT_EQ(parsed->banList, std::vector<std::string>{"1.1.1.1"});
}

// Parses from a heap block of exactly the image's size, so that AddressSanitizer sees
// any read past the end.
std::optional<AccountsImage> parseExact(const std::string& image) {
  // An empty image still gets a one-byte block, so the pointer is always a real allocation, while
  // the view passed on is zero bytes long.
  auto block = std::make_unique<char[]>(image.size() + (image.empty() ? 1 : 0));
  std::copy(image.begin(), image.end(), block.get());
  return parseAccountsImage(std::string_view(block.get(), image.size()));
}

// Every proper prefix, from zero bytes up to one short of the whole, must fail; only the complete
// image parses.
TEST(AccountsImageTest, EveryTruncationIsRejected) {
  const std::string image = buildAccountsImage(severalAccounts(), {"10.0.0.7"});
  for (std::size_t length = 0; length < image.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(parseExact(image.substr(0, length)).has_value());
  }
  EXPECT_TRUE(parseExact(image).has_value());
}

// The parser must not trust any count or string in the image: a count that reaches past the end,
// or a string with no zero, fails; counts read as negative yield no entries; trailing zeros are
// accepted.
TEST(AccountsImageTest, HostileCountsAndStrings) {
  struct Case {
    const char* name;
    std::string imageHex;
    bool accepted;
    std::size_t accounts;
  };
  const Case cases[] = {
      {"wrong version mark", "01 02 00 00 | 00 00 00 00 | 00 00 00 00", false, 0},
      {"huge account count", "00 02 00 00 | FF FF FF 7F | 61 00 62 00", false, 0},
      {"negative counts read nothing", "00 02 00 00 | FF FF FF FF | 00 00 00 80", true, 0},
      {"name without its zero", "00 02 00 00 | 01 00 00 00 | 61 61 61 61", false, 0},
      {"huge directory count",
       "00 02 00 00 | 01 00 00 00 | 61 00 00 | 00000000 00000000 00000000 00000000 00000000 "
       "00000000 |"
       " 0000000000000000 0000000000000000 | FF FF FF 7F | 2F 00 A1 00 00 00",
       false, 0},
      {"blacklist count past the end", "00 02 00 00 | 00 00 00 00 | 05 00 00 00 | 31 00", false, 0},
      {"padding after the blacklist", "00 02 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00", true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseExact(fromHex(c.imageHex));
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (parsed) {
      EXPECT_EQ(parsed->accounts.size(), c.accounts);
    }
  }
}

// Encrypted data must be a nonzero number of whole 8-byte Blowfish blocks: 0 and 15 bytes fail, 16
// bytes decrypt.
TEST(AccountsImageTest, FileDataMustBeWholeBlocks) {
  EXPECT_FALSE(decryptAccountsData("", kBuiltInAccountsKey).has_value());
  EXPECT_FALSE(decryptAccountsData(std::string(15, 'x'), kBuiltInAccountsKey).has_value());
  EXPECT_TRUE(decryptAccountsData(std::string(16, 'x'), kBuiltInAccountsKey).has_value());
}

class AccountsFileTest : public ::testing::Test {
 protected:
  // The temporary directory becomes the install path, and the tests expect the store's file to
  // appear there as path_.
  AccountsFileTest() { settings_.SetString(kSettingInstallPath, dir_.path(), false); }

  // Files kept aside have names that start with the accounts file's name plus ".unreadable-";
  // rfind at position 0 is a prefix test.
  std::vector<std::string> asideFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("VemoFTP.accounts.unreadable-", 0) == 0) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // The account list's working copy written to and read back from the file store.
  bool save(AccountList& list) { return store_.save(list).ok; }
  // Only kLoaded counts as a load; in any other state the list is left as it was, as the
  // missing-file and unreadable-file tests require.
  bool load(AccountList& list) {
    const StoreLoad loaded = store_.load();
    if (loaded.state != StoreState::kLoaded) {
      return false;
    }
    list.replaceContents(loaded.contents.accounts, loaded.contents.bans);
    return true;
  }

  test::TempDir dir_;
  // Members are built in declaration order: path_ needs dir_, and log_ and store_ need settings_,
  // with store_ also needing log_, so this order must stay.
  std::string path_ = dir_.file("VemoFTP.accounts");
  SettingsStore settings_;
  ServerLog log_{settings_};
  FileStore store_{settings_, log_, false};
};

TEST_F(AccountsFileTest, SaveAndLoadThroughTheList) {
  AccountList saved(settings_);
  saved.replaceAccounts(severalAccounts());
  saved.addBan("10.0.0.7");
  saved.addBan("10.0.0.8");
  ASSERT_TRUE(save(saved));

  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Whole cipher blocks on disk: the padding is written too.
  EXPECT_EQ(info.st_size % 8, 0);

  AccountList loaded(settings_);
  loaded.addBan("1.1.1.1");  // replaced by the file's list
  ASSERT_TRUE(load(loaded));
  expectSameStored(loaded.snapshot(), severalAccounts());
  EXPECT_EQ(loaded.banList(), (std::vector<std::string>{"10.0.0.7", "10.0.0.8"}));
  // An empty password needs none after the reload.
  EXPECT_EQ(loaded.checkLogin("bob", nullptr, "10.0.0.1"), kLoginAdmitted);
}

// A missing file is not a damaged one: the load fails, the list keeps its account, and nothing is
// kept aside.
TEST_F(AccountsFileTest, MissingFileChangesNothing) {
  AccountList list(settings_);
  list.replaceAccounts({Account("keep")});
  EXPECT_FALSE(load(list));
  EXPECT_NE(list.findAccount("keep"), nullptr);
  EXPECT_TRUE(asideFiles().empty());
}

TEST_F(AccountsFileTest, KeyComesFromTheSetting) {
  settings_.SetString(kSettingAccountsKey, "my own key", false);
  AccountList saved(settings_);
  saved.replaceAccounts({exampleAccount()});
  ASSERT_TRUE(save(saved));
  const std::string file = readFileFrom(path_, 0);
  EXPECT_NE(toHex(file), kExampleFileHex);
  // The saved file is the example image enciphered with the key from the setting, with nothing
  // added after the image.
  EXPECT_EQ(toHex(encryptAccountsImage(fromHex(kExampleImageHex), "my own key")), toHex(file));

  AccountList loaded(settings_);
  ASSERT_TRUE(load(loaded));
  EXPECT_NE(loaded.findAccount("anonymous"), nullptr);
}

TEST_F(AccountsFileTest, UnreadableFilesAreKeptAsideNeverOverwritten) {
  struct Case {
    const char* name;
    std::string content;
  };
  const std::string good =
      encryptAccountsImage(buildAccountsImage(severalAccounts(), {}), kBuiltInAccountsKey);
  const Case cases[] = {
      {"other key", encryptAccountsImage(buildAccountsImage(severalAccounts(), {}), "other key")},
      {"not an accounts file", "hello, this is a text file.\n"},
      {"truncated to whole blocks", good.substr(0, 24)},
      {"cut inside a block", good.substr(0, good.size() - 3)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases' kept files are removed so that exactly one is found for this case.
    for (const auto& old : asideFiles()) {
      std::filesystem::remove(old);
    }
    ASSERT_TRUE(writeWholeFile(path_, c.content));

    AccountList list(settings_);
    list.replaceAccounts({Account("keep")});
    EXPECT_FALSE(load(list));
    EXPECT_NE(list.findAccount("keep"), nullptr);  // nothing changed
    std::vector<std::string> aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    // The kept file holds the original bytes unchanged, and the original path is left free.
    EXPECT_EQ(readFileFrom(aside[0], 0), c.content);
    EXPECT_FALSE(pathExists(path_));

    // A later save writes a fresh file and leaves the kept one alone.
    ASSERT_TRUE(save(list));
    EXPECT_EQ(asideFiles(), aside);
    EXPECT_EQ(readFileFrom(aside[0], 0), c.content);
  }
}

TEST_F(AccountsFileTest, KeepingAFileAsideIsLogged) {
  SettingsStore& settings = settings_;
  settings.SetBool(kSettingTextLogEnabled, true, false);
  settings.SetString(kSettingLogPath, dir_.file("VemoFTP.log"), false);
  ASSERT_TRUE(writeWholeFile(path_, "garbage!"));
  AccountList list(settings_);
  EXPECT_FALSE(load(list));
  settings.SetBool(kSettingTextLogEnabled, false, false);
  settings.SetString(kSettingLogPath, "", false);

  const std::string log = readFileFrom(dir_.file("VemoFTP.log"), 0);
  ASSERT_EQ(asideFiles().size(), 1u);
  EXPECT_NE(log.find(path_), std::string::npos) << log;
  EXPECT_NE(log.find(asideFiles()[0]), std::string::npos) << log;
  EXPECT_EQ(log.find("\r\n"), log.size() - 2);  // exactly one line
}

// A save does not depend on a prior load: it finds the unreadable file and moves it aside before
// writing.
TEST_F(AccountsFileTest, SaveMovesAnUnreadableFileAsideFirst) {
  const std::string foreign =
      encryptAccountsImage(buildAccountsImage(severalAccounts(), {}), "other key");
  ASSERT_TRUE(writeWholeFile(path_, foreign));
  AccountList list(settings_);  // never loaded: e.g. the file appeared after start-up
  ASSERT_TRUE(save(list));
  const auto aside = asideFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFileFrom(aside[0], 0), foreign);
  // The list was never filled, so the new file is the enciphered empty list.
  EXPECT_EQ(toHex(readFileFrom(path_, 0)), kEmptyFileHex);

  // A second save replaces the now readable file in place.
  ASSERT_TRUE(save(list));
  // The file is readable now, so the second save overwrites it in place and keeps nothing more
  // aside.
  EXPECT_EQ(asideFiles().size(), 1u);
}

TEST_F(AccountsFileTest, FailedSaveLeavesTheOldFile) {
  AccountList list(settings_);
  list.replaceAccounts({exampleAccount()});
  ASSERT_TRUE(save(list));
  const std::string before = readFileFrom(path_, 0);

  // A file-size limit makes the write of the bigger list fail, even for root.
  list.replaceAccounts(severalAccounts());
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // One block more than the saved one-account file (80 bytes: its 78-byte image padded to whole
  // blocks), so the write of the larger list crosses the limit.
  small.rlim_cur = before.size() + 8;
  // With SIGXFSZ ignored, crossing the limit makes the write fail instead of ending the test
  // process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = save(list);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  // A failed save leaves the earlier file byte for byte as it was.
  EXPECT_EQ(readFileFrom(path_, 0), before);
  std::size_t files = 0;
  // The count covers every entry in the directory, so a leftover temporary file or a file kept
  // aside would make it more than one.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);  // no temporary left behind, nothing moved aside
}

}  // namespace
}  // namespace vemo
