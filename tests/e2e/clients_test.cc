// Real FTP clients against the real server: curl (passive and active, ASCII, resume,
// upload, append, listings), lftp (listings it must parse, mirrors both ways) and
// Python's ftplib (binary and text transfers, REST). Each client tries commands the
// server does not know (EPSV, EPRT, FEAT ...) and must fall back after 500.
#include <gtest/gtest.h>

#include "e2e/transfer_fixture.h"

namespace vemo {
namespace {

using test::patternBytes;
using test::readFile;
using test::runTool;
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
        "set xfer:clobber on; open -u anna, ftp://127.0.0.1:" +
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
};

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

}  // namespace
}  // namespace vemo
