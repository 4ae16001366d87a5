// Transfer log: the byte layout of every record type and when nothing is written.
#include "logs/transfer_log.h"

#include <gtest/gtest.h>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) {
      out += ' ';
    }
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

struct RecordCase {
  const char* label;
  std::uint32_t type;
  std::string user;
  std::string file;
  std::uint64_t bytes;
  size_t size;
  const char* expected;
};

class TransferLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.SetString(kSettingBinLogPath, path_, false);
    settings_.SetBool(kSettingLogEnabled, false, true);  // does not matter here
  }
  test::TempDir dir_;
  const std::string path_ = dir_.file("VemoFTP.binlog");
  SettingsStore settings_;
  TransferLog transferLog_{settings_};
};

TEST_F(TransferLogTest, RecordLayouts) {
  constexpr std::time_t kWhen = 0x65E6B68D;
  const RecordCase cases[] = {
      {"connection", kRecordConnection, "ignored", "ignored", 7, 8, "8d b6 e6 65 00 00 00 00"},
      {"login", kRecordLogin, "anna", "", 0, 17,
       "8d b6 e6 65 01 00 00 00 04 00 00 00 61 6e 6e 61 00"},
      {"failed login, empty name", kRecordLoginFailed, "", "", 0, 13,
       "8d b6 e6 65 02 00 00 00 00 00 00 00 00"},
      {"download", kRecordDownload, "anna", "a.txt", 1234, 31,
       "8d b6 e6 65 08 00 00 00 04 00 00 00 61 6e 6e 61 00 05 00 00 00 61 2e 74 78 74 00 d2 04 00 "
       "00"},
      {"upload keeps the low 32 bits", kRecordUpload, "b", "c", 0x100000005ULL, 24,
       "8d b6 e6 65 09 00 00 00 01 00 00 00 62 00 01 00 00 00 63 00 05 00 00 00"},
      {"a NUL inside a name is kept as text", kRecordLogin, std::string("r\0x", 3), "", 0, 19,
       "8d b6 e6 65 01 00 00 00 06 00 00 00 72 5c 78 30 30 78 00"},
      {"unknown type", 3, "anna", "a.txt", 1, 0, ""},
  };
  std::uint64_t total = 0;
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.label);
    transferLog_.appendAt(kWhen, c.type, c.user, c.file, c.bytes);
    const std::string written = readFileFrom(path_, total);
    EXPECT_EQ(written.size(), c.size);
    EXPECT_EQ(hex(written), c.expected);
    total += written.size();
  }
}

TEST_F(TransferLogTest, StampsTheCurrentTimeAndDropsWithoutAPath) {
  const std::time_t before = std::time(nullptr);
  transferLog_.append(kRecordConnection);
  const std::time_t after = std::time(nullptr);
  const std::string written = readFileFrom(path_, 0);
  ASSERT_EQ(written.size(), 8u);
  std::uint32_t stamp = 0;
  for (int i = 3; i >= 0; --i) {
    stamp = (stamp << 8) | static_cast<unsigned char>(written[static_cast<size_t>(i)]);
  }
  EXPECT_GE(static_cast<std::time_t>(stamp), before);
  EXPECT_LE(static_cast<std::time_t>(stamp), after);

  settings_.SetString(kSettingBinLogPath, "", false);
  transferLog_.append(kRecordConnection);
  settings_.SetString(kSettingBinLogPath, dir_.path(), false);
  transferLog_.append(kRecordConnection);
  EXPECT_EQ(readFileFrom(path_, 0).size(), 8u);
}

}  // namespace
}  // namespace vemo
