// Start-up's reading of an install folder with damaged or left-over files in it: what
// is kept aside, what is cleaned up, what is said, and that the server goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/settings_names.h"
#include "core/server_core.h"
#include "logs/statistics.h"
#include "logs/transfer_log.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

class InstallFolderTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return folder_.file(name); }

  // The names in the folder that begin with `prefix`.
  std::vector<std::string> namesStartingWith(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) {
        names.push_back(name);
      }
    }
    return names;
  }

  std::string logText() const { return readFileFrom(file("VemoFTP.log"), 0); }

  test::TempDir folder_;
};

TEST_F(InstallFolderTest, ATornTransferLogIsMendedBeforeTheFirstRecordOfTheRun) {
  const std::time_t when = 1'700'000'000;
  const std::string whole = transferRecordBytes(when, kRecordConnection, "", "", 0);
  ASSERT_TRUE(writeWholeFile(file("VemoFTP.binlog"), whole + "\x01\x02\x03\x04\x05"));
  {
    ServerCore core(ServerCore::Mode::kFilesOnly);
    core.loadInstallFolder(folder_.path());
    core.transferLog().append(kRecordUpload, "anna", "up.bin", 42);  // the restart's upload
  }
  ASSERT_EQ(namesStartingWith("VemoFTP.binlog.torn-").size(), 1u);
  EXPECT_EQ(readFileFrom(file(namesStartingWith("VemoFTP.binlog.torn-")[0]), 0),
            "\x01\x02\x03\x04\x05");
  EXPECT_NE(logText().find("VemoFTP.binlog.torn-"), std::string::npos) << logText();

  StatisticsReader reader;
  reader.refresh(file("VemoFTP.binlog"), kPeriodAll, when);
  EXPECT_EQ(reader.stats().connections, 1u);
  EXPECT_EQ(reader.stats().filesReceived, 1u);
  EXPECT_EQ(reader.stats().bytesUploaded, 42u);
  EXPECT_EQ(reader.unreadBytes(), 0u);
}

}  // namespace
}  // namespace vemo
