// Real clients using what the server offers beyond RFC 959: curl, lftp and Python's
// ftplib over IPv6 ([::1]) with EPSV and EPRT; lftp mirroring trees both ways with
// their file times (MLSD down, MFMT up); ftplib reading MLSD and using MLST, MDTM,
// MFMT, STOU and folder rename.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "e2e/transfer_fixture.h"

namespace vemo {
namespace {

using test::patternBytes;
using test::readFile;
using test::runTool;
using test::shown;
using test::writeFile;

constexpr char kNoIpv6[] = "IPv6 loopback (::1) is not available here: skipped";
constexpr std::time_t kYear2020 = 1579089600;  // 2020-01-15 12:00:00 UTC
constexpr std::time_t kYear2031 = 1938168000;  // 2031-06-01 12:00:00 UTC

void touch(const std::string& path, std::time_t when) {
  const utimbuf times{when, when};
  ::utime(path.c_str(), &times);
}

// Every file of a tree (relative path) with its modification time.
std::map<std::string, std::time_t> fileTimes(const std::string& root) {
  std::map<std::string, std::time_t> times;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      struct stat st {};
      ::stat(entry.path().c_str(), &st);
      times[std::filesystem::relative(entry.path(), root).string()] = st.st_mtime;
    }
  }
  return times;
}

class ModernClientsTest : public test::TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    ipv6_ = test::ipv6LoopbackAvailable();
  }

  // "127.0.0.1" or "[::1]", as a URL writes the host.
  std::string urlHost(bool ipv6) const { return ipv6 ? "[::1]" : "127.0.0.1"; }

  test::ToolRun curl(const std::string& arguments) {
    return runTool("curl -g -sS --max-time 30 " + arguments);
  }
  std::string curlUrl(bool ipv6, const std::string& path) const {
    return "ftp://anna:@" + urlHost(ipv6) + ":" + std::to_string(port_) + path;
  }

  // In clear unless `tls`: then the control connection, listings and files all under TLS.
  test::ToolRun lftp(bool ipv6, const std::string& commands, bool tls = false) {
    const std::string security =
        tls ? "set ftp:ssl-force yes; set ftp:ssl-protect-data yes; "
              "set ftp:ssl-protect-list yes; set ssl:verify-certificate no; "
            : "set ftp:ssl-allow no; ";
    return runTool(
        "timeout 120 lftp -c 'set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; " +
        security + "set xfer:clobber on; open -u anna, ftp://" + urlHost(ipv6) + ":" +
        std::to_string(port_) + "; " + commands + "'");
  }

  test::ToolRun python(bool ipv6, const std::string& script) {
    const std::string path = client_.file("client.py");
    writeFile(path, "import ftplib, io, sys\nftp = ftplib.FTP()\nftp.connect('" +
                        std::string(ipv6 ? "::1" : "127.0.0.1") + "', " + std::to_string(port_) +
                        ", timeout=30)\nftp.login('anna', '')\n" + script + "\nftp.quit()\n");
    return runTool("timeout 120 python3 " + path);
  }

  std::string local(const std::string& name) const { return client_.file(name); }

  // The text log holds the access line of a command that begins with `start`.
  bool logHasCommand(const std::string& start) { return logShows("\"" + start); }

  bool ipv6_ = false;
};

// Each case runs a download, an upload and a names-only listing over [::1], then looks in the text
// log for the data command that case must have made: EPSV when no -P is given, EPRT otherwise.
TEST_F(ModernClientsTest, CurlOverIpv6PassiveAndActiveBothWays) {
  if (!ipv6_) {
    GTEST_SKIP() << kNoIpv6;
  }
  // The payload is two mebibytes plus three bytes, so its length is not a whole number of any
  // power-of-two block and a dropped or padded tail changes the comparison.
  const std::string payload = patternBytes(2 * 1024 * 1024 + 3);
  writeFile(pub("data.bin"), payload);
  writeFile(local("up.bin"), payload);
  struct Case {
    const char* options;
    const char* command;  // what the text log must show
  };
  const Case cases[] = {
      {"", "EPSV"},
      {"-P ::1", "EPRT |2|::1|"},
      {"-P -", "EPRT |2|::1|"},  // the control connection's own address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Removing the previous case's output first keeps a stale copy from passing this case's
    // comparison.
    std::filesystem::remove(local("out"));
    auto run =
        curl(std::string(c.options) + " -o " + local("out") + " " + curlUrl(true, "/pub/data.bin"));
    EXPECT_EQ(run.status, 0) << run.output;
    // Comparing with == inside EXPECT_TRUE keeps the two-megabyte strings out of the failure
    // message.
    EXPECT_TRUE(readFile(local("out")) == payload);
    run = curl(std::string(c.options) + " -T " + local("up.bin") + " " +
               curlUrl(true, "/pub/up.bin"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(readFile(pub("up.bin")) == payload);
    run = curl(std::string(c.options) + " --list-only " + curlUrl(true, "/pub/"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("data.bin\n"), std::string::npos) << run.output;
    EXPECT_TRUE(logHasCommand(c.command));
  }
  // The access line begins with the client's address, so this proves the sessions came in over
  // IPv6.
  EXPECT_TRUE(logShows("::1 - anna ["));
}

TEST_F(ModernClientsTest, LftpOverIpv6PassiveAndActiveInClearAndUnderTls) {
  if (!ipv6_) {
    GTEST_SKIP() << kNoIpv6;
  }
  const std::string payload = patternBytes(500000);
  writeFile(pub("data.bin"), payload);
  writeFile(local("up.bin"), payload);
  // Four runs: clear and TLS, each with passive on and off; each run uploads under its own name so
  // every put is checked against its own file.
  for (const bool tls : {false, true}) {
    for (const char* passive : {"on", "off"}) {
      SCOPED_TRACE(std::string(tls ? "TLS, " : "") + "passive " + passive);
      std::filesystem::remove(local("out.bin"));
      const std::string uploaded = std::string("up-") + (tls ? "tls-" : "") + passive + ".bin";
      // cls -l makes lftp fetch a listing over the same kind of data connection, so listings are
      // covered as well as files.
      const auto run = lftp(true,
                            std::string("set ftp:passive-mode ") + passive +
                                "; get /pub/data.bin -o " + local("out.bin") + "; put " +
                                local("up.bin") + " -o /pub/" + uploaded + "; cls -l /pub",
                            tls);
      EXPECT_EQ(run.status, 0) << shown(run.output);
      EXPECT_TRUE(readFile(local("out.bin")) == payload);
      EXPECT_TRUE(readFile(pub(uploaded)) == payload);
      EXPECT_NE(run.output.find("data.bin"), std::string::npos) << shown(run.output);
    }
  }
  // PROT P appears only when the TLS runs protected their data connections.
  EXPECT_TRUE(logHasCommand("PROT P"));
  EXPECT_TRUE(logHasCommand("EPSV"));
  EXPECT_TRUE(logHasCommand("EPRT |2|::|"));  // lftp names no address: it means its own
}

TEST_F(ModernClientsTest, FtplibOverIpv6PassiveAndActive) {
  if (!ipv6_) {
    GTEST_SKIP() << kNoIpv6;
  }
  // The script prints "moved" with the byte count of each round trip, so 100000 must appear once
  // for passive and once for active.
  writeFile(pub("n.bin"), patternBytes(100000));
  // Over IPv6 ftplib opens passive connections with EPSV and active ones with EPRT.
  const auto run = python(true, R"PY(
ftp.cwd('/pub')
for passive in (True, False):
    ftp.set_pasv(passive)
    data = bytearray()
    ftp.retrbinary('RETR n.bin', data.extend)
    ftp.storbinary('STOR copy-%s.bin' % passive, io.BytesIO(bytes(data)))
    print('moved', passive, len(data))
print('names', sorted(name for name, facts in ftp.mlsd() if facts['type'] == 'file'))
)PY");
  EXPECT_EQ(run.status, 0) << run.output;
  // The two lines must appear in this order because the script tries passive (True) before active
  // (False).
  EXPECT_NE(run.output.find("moved True 100000\nmoved False 100000\n"), std::string::npos)
      << run.output;
  // Only entries whose MLSD type fact is "file" are named, so the listing's folder entries are
  // filtered out of this list.
  EXPECT_NE(run.output.find("names ['copy-False.bin', 'copy-True.bin', 'n.bin']"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(readFile(pub("copy-True.bin")) == patternBytes(100000));
  EXPECT_TRUE(readFile(pub("copy-False.bin")) == patternBytes(100000));
  EXPECT_TRUE(logHasCommand("EPSV"));
  EXPECT_TRUE(logHasCommand("EPRT |2|::1|"));
}

// lftp reads MLSD when FEAT offers it and sets the times of what it uploads with MFMT:
// a mirror down and a mirror up both keep every file's time to the second.
TEST_F(ModernClientsTest, LftpMirrorsKeepFileTimesBothWays) {
  // The three files carry three different times (kYear2020, kYear2031 and kYear2020 + 61), so a
  // time copied to the wrong file or rounded to the minute fails the map comparison.
  const std::string tree = pub("tree");
  writeFile(tree + "/a.txt", "alpha");
  writeFile(tree + "/deep/b.bin", patternBytes(70000));
  writeFile(tree + "/my folder/c.txt", "");
  touch(tree + "/a.txt", kYear2020);
  touch(tree + "/deep/b.bin", kYear2031);
  touch(tree + "/my folder/c.txt", kYear2020 + 61);
  auto run = lftp(false, "mirror /pub/tree " + local("down"));
  EXPECT_EQ(run.status, 0) << shown(run.output);
  // fileTimes keys by relative path, so the two trees compare even though their roots differ.
  EXPECT_EQ(fileTimes(local("down")), fileTimes(tree));
  EXPECT_TRUE(readFile(local("down/deep/b.bin")) == patternBytes(70000));
  EXPECT_TRUE(logHasCommand("MLSD"));

  writeFile(local("up/x.txt"), "x-ray");
  writeFile(local("up/inner/y.bin"), patternBytes(30000));
  touch(local("up/x.txt"), kYear2020 + 3600);
  touch(local("up/inner/y.bin"), kYear2031 + 7);
  // --no-perms keeps lftp from sending mode changes, so only the contents and MFMT are checked.
  run = lftp(false, "mirror -R --no-perms " + local("up") + " /pub/uploaded");
  EXPECT_EQ(run.status, 0) << shown(run.output);
  EXPECT_EQ(fileTimes(pub("uploaded")), fileTimes(local("up")));
  // kYear2020 + 3600 is 2020-01-15 13:00:00 UTC, the time set on x.txt; the trailing space
  // separates the timestamp from the path in the logged command.
  EXPECT_TRUE(logHasCommand("MFMT 20200115130000 "));
  // A second mirror finds nothing to do: the times and sizes it reads back agree.
  run = lftp(false, "mirror -R --no-perms --verbose " + local("up") + " /pub/uploaded");
  EXPECT_EQ(run.status, 0) << shown(run.output);
  EXPECT_EQ(run.output.find("Transferring"), std::string::npos) << shown(run.output);
}

TEST_F(ModernClientsTest, FtplibReadsFactsAndUsesTheNewCommands) {
  writeFile(pub("tree/a.txt"), "alpha");
  std::filesystem::create_directories(pub("tree/sub"));
  touch(pub("tree/a.txt"), kYear2020);
  // The script prints one tagged line per step; the steps run in order, so the MFMT line sees the
  // time set earlier and the rename and size steps run inside /pub/tree after cwd.
  const auto run = python(false, R"PY(
print('feat', 'MLST' in ftp.sendcmd('FEAT'))
for name, facts in sorted(ftp.mlsd('/pub/tree', facts=['type', 'size', 'modify', 'perm'])):
    print('entry', name, facts.get('type'), facts.get('size'), facts.get('modify'), facts.get('perm'))
print('root', sorted(name for name, facts in ftp.mlsd('/') if facts['type'] == 'dir'))
print('mlst', ftp.sendcmd('MLST /pub/tree/a.txt').split('\n')[1].strip())
print('mdtm', ftp.sendcmd('MDTM /pub/tree/a.txt'))
print('mfmt', ftp.sendcmd('MFMT 20010203040506 /pub/tree/a.txt'))
ftp.cwd('/pub/tree')
reply = ftp.storbinary('STOU', io.BytesIO(b'unique bytes'))
print('stou', reply)
print('rename', ftp.rename('sub', 'renamed'))
print('size', ftp.size('a.txt'))
)PY");
  EXPECT_EQ(run.status, 0) << run.output;
  // Each entry is looked for as a substring anywhere in the output; the "." and sub lines end
  // after None so their modify and perm facts are left unchecked.
  const char* expected[] = {
      "feat True\n",
      "entry . cdir None ",
      "entry a.txt file 5 20200115120000 adfrw\n",
      "entry sub dir None ",
      "root ['pub']\n",
      // The facts mlsd() chose stay chosen.
      "mlst type=file;size=5;modify=20200115120000;perm=adfrw; /pub/tree/a.txt\n",
      "mdtm 213 20200115120000\n",
      "mfmt 213 Modify=20010203040506; /pub/tree/a.txt\n",
      "stou 226 File transfer ok.\n",
      "rename 250 Rename succeeded.\n",
      "size 5\n",
  };
  for (const char* line : expected) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  // The bytes stored by STOU are expected under the name file.1 in the folder that was current.
  EXPECT_EQ(readFile(pub("tree/file.1")), "unique bytes");
  EXPECT_TRUE(std::filesystem::is_directory(pub("tree/renamed")));
  // The MFMT sent by the script must have set the file's time on disk, not just its reply.
  struct stat st {};
  ASSERT_EQ(::stat(pub("tree/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 981173106);  // 2001-02-03 04:05:06 UTC
}

}  // namespace
}  // namespace vemo
