// Real FTP clients against the real server: curl (passive and active, ASCII, resume,
// upload, append, listings), lftp (listings it must parse, mirrors both ways), Python's
// ftplib (binary and text transfers, REST), rclone (listing, copying and checking trees
// both ways) and ncftp (recursive get and put). Each client uses what FEAT offers it
// (EPSV, MLSD, MDTM ...) and falls back where it must.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "e2e/transfer_fixture.h"
#include "logs/server_log.h"

namespace vemo {
namespace {

using test::patternBytes;
using test::readFile;
using test::runTool;
using test::shown;
using test::treeFiles;
using test::writeFile;

class ClientsTest : public test::TransferFixture {
 protected:
  // curl with a time limit, quiet but showing errors.
  test::ToolRun curl(const std::string& arguments) {
    return runTool("curl -sS --max-time 30 " + arguments);
  }
  test::ToolRun lftp(const std::string& commands) {
    return runTool(
        "lftp -c 'set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
        "set xfer:clobber on; set ftp:ssl-allow no; open -u anna, ftp://127.0.0.1:" +
        std::to_string(port_) + "; " + commands + "'");
  }
  test::ToolRun python(const std::string& script) {
    const std::string path = client_.file("client.py");
    writeFile(path, "import ftplib, sys\nftp = ftplib.FTP()\nftp.connect('127.0.0.1', " +
                        std::to_string(port_) + ", timeout=30)\nftp.login('anna', '')\n" + script +
                        "\nftp.quit()\n");
    return runTool("python3 " + path);
  }
  std::string local(const std::string& name) const { return client_.file(name); }

  // carol owns pub with every right and logs in with a password, as clients that
  // cannot do without one (rclone's obscured password, ncftp's -p) need.
  static constexpr char kCarolPassword[] = "carol-pw";
  void addCarol() {
    std::vector<Account> all = accounts().snapshot();
    Account carol = test::makeAccount("carol", kCarolPassword);
    carol.directories = {{files_.file("pub"), test::kAllRights}};
    all.push_back(carol);
    accounts().replaceAccounts(all);
  }

  static bool installed(const std::string& program) {
    return runTool("command -v " + program).status == 0;
  }

  // rclone with an on-the-fly remote for carol; `remote` stands for it in the arguments.
  test::ToolRun rclone(const std::string& arguments) {
    return test::runRclone(local("rclone.conf"), port_, "carol", kCarolPassword, "", arguments);
  }

  // A small tree with a name holding a space, an empty file, a binary file and files
  // whose dates lie years back and years ahead.
  void writeTree(const std::string& root) {
    writeFile(root + "/a.txt", "alpha");
    writeFile(root + "/deep/b.bin", patternBytes(200000));
    writeFile(root + "/deep/deeper/c.txt", "");
    writeFile(root + "/my folder/d.txt", "delta");
    writeFile(root + "/old.txt", "from 2020");
    writeFile(root + "/future.txt", "from 2030");
    touch(root + "/old.txt", january2020_);
    touch(root + "/future.txt", june2030_);
  }
  static void touch(const std::string& path, std::time_t time) {
    const utimbuf times{time, time};
    ::utime(path.c_str(), &times);
  }
  static std::time_t localNoon(int year, int month, int day) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    return std::mktime(&when);
  }

  void SetUp() override {
    // mktime() re-reads the time zone: done before the server's threads run, so it
    // never races with their local-time conversions.
    january2020_ = localNoon(2020, 1, 15);
    june2030_ = localNoon(2030, 6, 1);
    TransferFixture::SetUp();
  }

  std::time_t january2020_ = 0;
  std::time_t june2030_ = 0;
};

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(ClientsTest, CurlDownloadsInBothModesAndBothTypes) {
  const std::string payload = patternBytes(3 * 1024 * 1024 + 7);
  writeFile(pub("data.bin"), payload);
  writeFile(pub("text.txt"), "one\ntwo\r\nthree\n");
  struct Case {
    std::string options;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"", "data.bin", payload},
      {"-P 127.0.0.1", "data.bin", payload},
      {"--disable-epsv", "data.bin", payload},
      // The server sends CR LF; curl on Unix turns it back into LF.
      {"-B", "text.txt", "one\ntwo\nthree\n"},
      {"-B -P 127.0.0.1", "text.txt", "one\ntwo\nthree\n"},
      {"", "text.txt", "one\ntwo\r\nthree\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(local("out"));
    const auto run = curl(c.options + " -o " + local("out") + " " + url("/pub/" + c.file));
    EXPECT_EQ(run.status, 0) << c.options << ": " << run.output;
    EXPECT_TRUE(readFile(local("out")) == c.expected) << c.options;
  }
}

TEST_F(ClientsTest, CurlResumesUploadsAndAppends) {
  const std::string payload = patternBytes(1024 * 1024);
  writeFile(pub("big.bin"), payload);
  // Resume: half the file is already here; curl asks SIZE, then REST and RETR.
  writeFile(local("big.bin"), payload.substr(0, 400000));
  auto run = curl("-C - -o " + local("big.bin") + " " + url("/pub/big.bin"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(readFile(local("big.bin")) == payload);

  writeFile(local("up.bin"), payload);
  run = curl("-T " + local("up.bin") + " " + url("/pub/up.bin"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(readFile(pub("up.bin")) == payload);
  run = curl("-P 127.0.0.1 -T " + local("up.bin") + " " + url("/pub/active.bin"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(readFile(pub("active.bin")) == payload);

  writeFile(local("tail.txt"), "tail\n");
  run = curl("--append -T " + local("tail.txt") + " " + url("/pub/up.bin"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(readFile(pub("up.bin")) == payload + "tail\n");
}

TEST_F(ClientsTest, CurlListsFolders) {
  writeFile(pub("a.txt"), "a");
  std::filesystem::create_directories(pub("sub"));
  auto run = curl(url("/pub/"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(" 1 anna anna             1 "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("drwxr-xr-x 1 anna anna             0 "), std::string::npos);
  run = curl("--list-only " + url("/pub/"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("a.txt\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("sub\n"), std::string::npos) << run.output;
  run = curl("--list-only " + url("/"));
  EXPECT_EQ(run.output, "pub\n");
  // Without CWD, curl names the folder in the listing command itself.
  writeFile(pub("sub/inner.txt"), "i");
  run = curl("--ftp-method nocwd --list-only " + url("/pub/sub/"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "inner.txt\n");
}

TEST_F(ClientsTest, LftpParsesListingsAndMirrorsBothWays) {
  writeFile(pub("tree/a.txt"), "alpha");
  writeFile(pub("tree/deep/b.bin"), patternBytes(200000));
  writeFile(pub("tree/deep/deeper/c.txt"), "");
  auto run = lftp("cls -l /pub/tree");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("a.txt"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("deep/"), std::string::npos) << run.output;  // parsed as a folder

  run = lftp("mirror /pub/tree " + local("down"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(local("down/a.txt")), "alpha");
  EXPECT_TRUE(readFile(local("down/deep/b.bin")) == patternBytes(200000));
  EXPECT_TRUE(std::filesystem::is_regular_file(local("down/deep/deeper/c.txt")));

  writeFile(local("up/x.txt"), "x-ray");
  writeFile(local("up/inner/y.bin"), patternBytes(70000));
  run = lftp("mirror -R --no-perms " + local("up") + " /pub/uploaded");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(readFile(pub("uploaded/x.txt")), "x-ray");
  EXPECT_TRUE(readFile(pub("uploaded/inner/y.bin")) == patternBytes(70000));
}

TEST_F(ClientsTest, FtplibMovesBinaryAndTextAndRestarts) {
  writeFile(pub("n.bin"), patternBytes(100000));
  writeFile(pub("lines.txt"), "first\nsecond\n");
  const auto run = python(R"PY(
ftp.cwd('/pub')
data = bytearray()
ftp.retrbinary('RETR n.bin', data.extend)
print('size', len(data), ftp.size('n.bin'))
rest = bytearray()
ftp.retrbinary('RETR n.bin', rest.extend, rest=99000)
print('rest', len(rest), rest == data[99000:])
lines = []
ftp.retrlines('RETR lines.txt', lines.append)
print('lines', lines)
import io
ftp.storbinary('STOR copy.bin', io.BytesIO(bytes(data)))
ftp.storlines('STOR text.txt', io.BytesIO(b'x\ny\n'))
names = ftp.nlst()
print('names', sorted(names))
try:
    ftp.retrbinary('RETR missing', data.extend)
except ftplib.error_perm as e:
    print('error', e)
)PY");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("size 100000 100000\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("rest 1000 True\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("lines ['first', 'second']\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("names ['copy.bin', 'lines.txt', 'n.bin', 'text.txt']\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("error 551 File not found."), std::string::npos) << run.output;
  EXPECT_TRUE(readFile(pub("copy.bin")) == patternBytes(100000));
  EXPECT_EQ(readFile(pub("text.txt")), "x\r\ny\r\n");  // ASCII uploads are stored with CR LF
}

// rclone walks a tree by listing every folder by its path; it must see each folder's
// own entries, with dates that carry the right year, and copy both ways byte for byte.
TEST_F(ClientsTest, RcloneListsCopiesAndChecksTreesBothWays) {
  if (!installed("rclone")) {
    GTEST_SKIP() << "rclone is not installed (Debian package rclone)";
  }
  addCarol();
  writeTree(pub("tree"));
  auto run = rclone("lsf -R remote:/pub/tree");
  EXPECT_EQ(run.status, 0) << shown(run.output);
  EXPECT_EQ(
      sortedLines(run.output),
      (std::vector<std::string>{"a.txt", "deep/", "deep/b.bin", "deep/deeper/", "deep/deeper/c.txt",
                                "future.txt", "my folder/", "my folder/d.txt", "old.txt"}));
  run = rclone("lsf --format pt --files-only remote:/pub/tree");
  EXPECT_EQ(run.status, 0) << shown(run.output);
  const std::vector<std::string> dated = sortedLines(run.output);
  ASSERT_EQ(dated.size(), 3u) << shown(run.output);
  EXPECT_EQ(dated[1].substr(0, 16), "future.txt;2030-") << shown(run.output);
  EXPECT_EQ(dated[2].substr(0, 13), "old.txt;2020-") << shown(run.output);

  run = rclone("copyto remote:/pub/tree/deep/b.bin " + local("one.bin"));
  EXPECT_EQ(run.status, 0) << shown(run.output);
  EXPECT_TRUE(readFile(local("one.bin")) == patternBytes(200000));

  run = rclone("copy remote:/pub/tree " + local("down"));
  EXPECT_EQ(run.status, 0) << shown(run.output);
  EXPECT_TRUE(treeFiles(local("down")) == treeFiles(pub("tree")));
  run = rclone("check remote:/pub/tree " + local("down"));
  EXPECT_EQ(run.status, 0) << shown(run.output);

  writeTree(local("up"));
  run = rclone("copy " + local("up") + " remote:/pub/uploaded");
  EXPECT_EQ(run.status, 0) << shown(run.output);
  EXPECT_TRUE(treeFiles(pub("uploaded")) == treeFiles(local("up")));
  run = rclone("check " + local("up") + " remote:/pub/uploaded");
  EXPECT_EQ(run.status, 0) << shown(run.output);
}

// ncftpget -R and ncftpput -R recurse by listing each folder by name.
TEST_F(ClientsTest, NcftpFetchesAndSendsTreesRecursively) {
  if (!installed("ncftpget") || !installed("ncftpput")) {
    GTEST_SKIP() << "ncftpget/ncftpput are not installed (Debian package ncftp)";
  }
  addCarol();
  writeTree(pub("tree"));
  const std::string login = " -t 30 -u carol -p " + std::string(kCarolPassword) + " -P " +
                            std::to_string(port_) + " 127.0.0.1 ";
  std::filesystem::create_directories(local("down"));
  auto run = runTool("timeout 120 ncftpget -V -R" + login + local("down") + " /pub/tree");
  EXPECT_EQ(run.status, 0) << shown(run.output);
  EXPECT_TRUE(treeFiles(local("down/tree")) == treeFiles(pub("tree")));

  writeTree(local("up/sent"));
  run = runTool("timeout 120 ncftpput -V -R" + login + "/pub " + local("up/sent"));
  EXPECT_EQ(run.status, 0) << shown(run.output);
  EXPECT_TRUE(treeFiles(pub("sent")) == treeFiles(local("up/sent")));
}

}  // namespace
}  // namespace vemo
