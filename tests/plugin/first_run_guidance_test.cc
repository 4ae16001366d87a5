// The first-run steps name the one vemo-admin that manages this install, and the URL form.
#include "plugin/first_run_guidance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vemo {
namespace {

class FirstRunGuidanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vemo-guidance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(FirstRunGuidanceTest, NamesTheToolOfThisInstallAndTheUrl) {
  const struct {
    bool packaged;
    std::uint16_t port;
    std::string tool;
    std::string url;
  } cases[] = {
      {false, 21, "", "ftp://NAME@HOST/FOLDER/FILE"},
      {false, 2121, "", "ftp://NAME@HOST:2121/FOLDER/FILE"},
      {true, 21, "sudo vemo-admin", "ftp://NAME@HOST/FOLDER/FILE"},
  };
  for (const auto& c : cases) {
    if (c.packaged) {
      std::ofstream(folder_ + "/service-program") << "the service's programs\n";
    }
    const std::string tool = c.tool.empty() ? folder_ + "/vemo-admin" : c.tool;
    const std::string text = firstRunGuidance(folder_, c.port);
    for (const char* command :
         {" user add NAME\n", " user password NAME\n", " start ", " --help"}) {
      EXPECT_NE(text.find(tool + command), std::string::npos) << tool << command << "\n" << text;
    }
    EXPECT_NE(text.find(c.url), std::string::npos) << text;
    if (c.packaged) {
      // Never the program beside the host: that one would make a second install folder.
      EXPECT_EQ(text.find(folder_), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace vemo
