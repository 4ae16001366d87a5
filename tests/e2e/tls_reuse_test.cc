// TLS session reuse on data connections with the clients that depend on it, at the
// default settings: many transfers over one control connection (curl, TLS 1.3 and 1.2,
// explicit and implicit), curl moving between two accounts, lftp's parallel mirror and
// pget, Python's ftplib resuming its session, rclone's several control connections that
// share one session cache; and the sessions that stay refused: a fresh one, another
// account's and another address's.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "e2e/transfer_fixture.h"
#include "ftp/tls_service.h"

namespace vemo {
namespace {

using test::freePort;
using test::patternBytes;
using test::readFile;
using test::runTool;
using test::shown;
using test::treeFiles;
using test::writeFile;

// Reply text a data connection gets when its TLS session is not one this login may resume. It has
// no line end because the Python scripts print ftplib's error message, which carries the reply
// without its CRLF; the tests add the "\n" that print writes.
constexpr char kRefusal[] =
    "522 TLS data connection refused: it must resume a TLS session of "
    "this login.";

// Transfer fixture with TLS on: builds command lines for curl, lftp, rclone and a Python ftplib
// script, and runs each as a separate tool against the running server.
class TlsReuseTest : public test::TransferFixture {
 protected:
  static constexpr char kCarolPassword[] = "carol-pw";

  void SetUp() override {
    TransferFixture::SetUp();
    // Without a TLS context none of these tests can pass, so this stops early and attaches the
    // server log to the failure message.
    ASSERT_NE(core_->services().tls.context(), nullptr) << fileText("VemoFTP.log");
  }

  // anna as before; carol (with a password, which rclone needs) owns pub as well.
  void replaceAccounts(std::int32_t ratio, std::int32_t downKBps, std::int32_t upKBps) override {
    // replaceAccounts replaces the whole list, so the base accounts are read back and carol is
    // appended to them rather than passed alone.
    TransferFixture::replaceAccounts(ratio, downKBps, upKBps);
    std::vector<Account> all = accounts().snapshot();
    Account carol = test::makeAccount("carol", kCarolPassword);
    // carol gets the same pub folder as the files the tests write, so both accounts see one set of
    // files.
    carol.directories = {{files_.file("pub"), test::kAllRights}};
    all.push_back(carol);
    accounts().replaceAccounts(all);
  }

  // The server's certificate in the install folder; curl and Python trust it as their CA, while
  // lftp and rclone skip verification.
  std::string certificate() const { return install_.file("VemoFTP.crt"); }
  // Client-side files (downloads, uploads, configs, scripts) live in client_, apart from the
  // served tree.
  std::string local(const std::string& name) const { return client_.file(name); }

  // The implicit port setting only takes effect on a restart, hence the stop and start. port_ is
  // read again because the main port is 0 in the settings and the restart may bind another one. A
  // returned 0 means no implicit listener, which callers assert against.
  std::uint16_t startImplicitTls() {
    const std::uint16_t implicitPort = freePort();
    settings().SetInt(kSettingTlsImplicitPort, implicitPort, false);
    server().StopServer();
    server().StartServer();
    port_ = server().listeningPort();
    return server().implicitTlsPort();
  }

  // A tree of `count` files of assorted sizes in `root`, in a few folders.
  static void writeTree(const std::string& root, int count) {
    // File i goes to folder d(i%5) with i*97 bytes plus 70000 when i%7 is 0, else plus 1. For
    // example, i=0 gives d0/f0.bin of 70000 bytes, i=3 gives d3/f3.bin of 292, and i=7 gives
    // d2/f7.bin of 70680.
    for (int i = 0; i < count; ++i) {
      writeFile(root + "/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin",
                patternBytes(static_cast<std::size_t>(i) * 97 + (i % 7 == 0 ? 70000 : 1)));
    }
  }

  test::ToolRun curl(const std::string& arguments) {
    // --ssl-reqd makes curl fail rather than fall back to plain FTP, and --max-time bounds a hung
    // transfer at 60 s.
    return runTool("curl -sS --max-time 60 --ssl-reqd --cacert " + certificate() + " " + arguments);
  }

  test::ToolRun lftp(const std::string& commands) {
    // "-u anna," logs in with an empty password. ssl-force with protect-data and protect-list puts
    // every transfer and listing on TLS data connections, and cmd:fail-exit makes the first
    // failing command end lftp with a non-zero status.
    return runTool(
        "timeout 120 lftp -c 'set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
        "set xfer:clobber on; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; "
        "set ftp:ssl-protect-list yes; set ssl:verify-certificate no; open -u anna, "
        "ftp://127.0.0.1:" +
        std::to_string(port_) + "; " + commands + "'");
  }

  // rclone with an on-the-fly remote for carol (explicit or implicit TLS); `remote:`
  // stands for it in the arguments.
  test::ToolRun rclone(const std::string& tlsOption, std::uint16_t port,
                       const std::string& arguments) {
    // The extra options are appended to the remote's definition, selecting explicit or implicit
    // TLS by the option name.
    return test::runRclone(local("rclone.conf"), port, "carol", kCarolPassword,
                           "," + tlsOption + "=true,no_check_certificate=true", arguments);
  }

  // Runs a Python script after a prelude: `context` trusts the server's certificate
  // (`version` caps TLS at 1.2 when "1.2"); `Resuming` is an FTP_TLS whose data
  // connections resume its control session (and whose control connection resumes
  // `control_session` when given); `connect(user, kind, source, control_session)` logs in
  // and sets PROT P.
  test::ToolRun python(const std::string& script, const std::string& version = "1.3") {
    const std::string path = client_.file("client.py");
    // Stock FTP_TLS wraps each data socket without a session, which the server refuses. Resuming
    // passes the control socket's session instead. offer() reads the data connection to its end
    // and then returns either the listed names or the error text. The password for carol is
    // written into the script and must match kCarolPassword.
    writeFile(path,
              "import ftplib, ssl, sys\n"
              "PORT = " +
                  std::to_string(port_) +
                  "\n"
                  "context = ssl.create_default_context(cafile='" +
                  certificate() +
                  "')\n"
                  "if '" +
                  version +
                  "' == '1.2':\n"
                  "    context.maximum_version = ssl.TLSVersion.TLSv1_2\n"
                  "class Resuming(ftplib.FTP_TLS):\n"
                  "    control_session = None\n"
                  "    def auth(self):\n"
                  "        self.voidcmd('AUTH TLS')\n"
                  "        self.sock = self.context.wrap_socket(self.sock, "
                  "server_hostname=self.host, session=self.control_session)\n"
                  "        self.file = self.sock.makefile(mode='r', encoding=self.encoding)\n"
                  "    def ntransfercmd(self, cmd, rest=None):\n"
                  "        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)\n"
                  "        if self._prot_p:\n"
                  "            conn = self.context.wrap_socket(conn, server_hostname=self.host,\n"
                  "                                            session=self.sock.session)\n"
                  "        return conn, size\n"
                  "def connect(user='anna', kind=Resuming, source='127.0.0.1', "
                  "control_session=None):\n"
                  "    ftp = kind(context=context, timeout=30)\n"
                  "    ftp.control_session = control_session\n"
                  "    ftp.connect('127.0.0.1', PORT, source_address=(source, 0))\n"
                  "    ftp.login(user, 'carol-pw' if user == 'carol' else '')\n"
                  "    ftp.prot_p()\n"
                  "    return ftp\n"
                  "def offer(ftp, session, command='NLST /pub'):\n"
                  "    '''Runs `command` on a data connection that resumes `session`.'''\n"
                  "    conn, size = ftplib.FTP.ntransfercmd(ftp, command)\n"
                  "    conn = context.wrap_socket(conn, server_hostname='127.0.0.1', "
                  "session=session)\n"
                  "    data = b''\n"
                  "    while True:\n"
                  "        chunk = conn.recv(65536)\n"
                  "        if not chunk:\n"
                  "            break\n"
                  "        data += chunk\n"
                  "    conn.close()\n"
                  "    try:\n"
                  "        ftp.voidresp()\n"
                  "        return data.decode().split()\n"
                  "    except ftplib.error_perm as e:\n"
                  "        return str(e)\n" +
                  script + "\n");
    // Each call runs a new interpreter, so no TLS session carries over between scripts.
    return runTool("timeout 60 python3 " + path);
  }
};

struct CurlCase {
  const char* name;
  // A true value also restarts the server with an implicit TLS port.
  bool implicit;        // ftps:// on the implicit port, else AUTH TLS on the main one
  const char* options;  // TLS versions
};

// Parameterized over CurlCase; the case name becomes the test name suffix.
class TlsReuseCurlTest : public TlsReuseTest, public ::testing::WithParamInterface<CurlCase> {};

TEST_P(TlsReuseCurlTest, FiveFilesEachWayOverOneConnection) {
  // anna's password is empty, hence "anna:@".
  std::string base = "ftp://anna:@127.0.0.1:" + std::to_string(port_);
  if (GetParam().implicit) {
    const std::uint16_t implicitPort = startImplicitTls();
    ASSERT_NE(implicitPort, 0);
    base = "ftps://anna:@127.0.0.1:" + std::to_string(implicitPort);
  }
  std::vector<std::string> payloads;
  std::string downloads;
  // Payload i is i*300000+17 bytes (17, 300017, … 1200017). The same bytes go to server file f<i>
  // and local upload u<i>, and all five downloads are put on one curl command so they share one
  // control connection.
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    payloads.push_back(patternBytes(static_cast<std::size_t>(i) * 300000 + 17));
    writeFile(pub("f" + n), payloads.back());
    writeFile(local("u" + n), payloads.back());
    downloads += " -o " + local("d" + n) + " " + base + "/pub/f" + n;
  }
  // The upload target folder must exist, since curl is not asked to create it.
  std::filesystem::create_directories(pub("up"));
  auto run = curl(std::string(GetParam().options) + downloads);
  EXPECT_EQ(run.status, 0) << run.output;
  // The quotes keep the shell from expanding u{0,1,2,3,4}, leaving it to curl's own globbing. The
  // URL's trailing slash makes curl append each local file name.
  run = curl(std::string(GetParam().options) + " -T '" + local("u{0,1,2,3,4}") + "' " + base +
             "/pub/up/");
  EXPECT_EQ(run.status, 0) << run.output;
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    // Compared inside EXPECT_TRUE so a mismatch prints the index, not megabytes of payload.
    EXPECT_TRUE(readFile(local("d" + n)) == payloads[static_cast<std::size_t>(i)]) << n;
    EXPECT_TRUE(readFile(pub("up/u" + n)) == payloads[static_cast<std::size_t>(i)]) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Curl, TlsReuseCurlTest,
                         ::testing::Values(CurlCase{"ExplicitTls13", false, "--tlsv1.3"},
                                           CurlCase{"ExplicitTls12", false, "--tls-max 1.2"},
                                           CurlCase{"ImplicitTls13", true, "--tlsv1.3"},
                                           CurlCase{"ImplicitTls12", true, "--tls-max 1.2"}),
                         [](const auto& param) { return std::string(param.param.name); });

// The second control connection (another account) resumes the first one's session, and
// its data connections resume what it holds.
TEST_F(TlsReuseTest, CurlMovesOnToASecondAccountWithItsSessions) {
  writeFile(pub("a.bin"), patternBytes(400000));
  writeFile(pub("b.bin"), patternBytes(500000));
  const std::string carol =
      "ftp://carol:" + std::string(kCarolPassword) + "@127.0.0.1:" + std::to_string(port_);
  // Each TLS version runs the whole two-account exchange once.
  for (const std::string versions : {"--tlsv1.3", "--tls-max 1.2"}) {
    SCOPED_TRACE(versions);
    // The TLS options are repeated after --next because curl starts the next URL group with
    // options reset.
    const std::string options = versions + " --ssl-reqd --cacert " + certificate() + " ";
    const auto run =
        curl(options + "-o " + local("a1") + " " + url("/pub/a.bin") + " -o " + local("b1") + " " +
             url("/pub/b.bin") + " --next " + options + "-o " + local("a2") + " " + carol +
             "/pub/a.bin -o " + local("b2") + " " + carol + "/pub/b.bin");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* copy : {"1", "2"}) {
      EXPECT_TRUE(readFile(local(std::string("a") + copy)) == readFile(pub("a.bin"))) << copy;
      EXPECT_TRUE(readFile(local(std::string("b") + copy)) == readFile(pub("b.bin"))) << copy;
      // Removing the copies keeps the next version's checks from passing on files left by this
      // one.
      std::filesystem::remove(local(std::string("a") + copy));
      std::filesystem::remove(local(std::string("b") + copy));
    }
  }
  // Confirms the second account actually logged in during the run.
  EXPECT_TRUE(logShows("carol"));
}

TEST_F(TlsReuseTest, LftpMirrorsBothWaysAndGetsInParallelPieces) {
  writeTree(pub("tree"), 40);
  // 8 MiB plus 5 bytes, which is not a multiple of four, so pget's four pieces cannot all be the
  // same size.
  const std::string big = patternBytes(8 * 1024 * 1024 + 5);
  writeFile(pub("big.bin"), big);
  // One lftp run downloads the tree with four parallel transfers, uploads it back to /pub/back,
  // then fetches big.bin in four parallel pieces.
  auto run = lftp("mirror --parallel=4 /pub/tree " + local("down") + "; mirror -R --parallel=4 " +
                  local("down") + " /pub/back; pget -n 4 /pub/big.bin -o " + local("big.bin"));
  EXPECT_EQ(run.status, 0) << shown(run.output);
  EXPECT_EQ(treeFiles(local("down")), treeFiles(pub("tree")));
  EXPECT_EQ(treeFiles(pub("back")), treeFiles(pub("tree")));
  EXPECT_TRUE(readFile(local("big.bin")) == big);
}

TEST_F(TlsReuseTest, PythonClientResumingItsSessionMovesFilesRepeatedly) {
  const std::string payload = patternBytes(300 * 1024 + 9);
  writeFile(pub("data.bin"), payload);
  // Both versions run against one server and one folder. copy0 to copy4 are overwritten by the
  // second run, so the count stays the same.
  for (const char* version : {"1.3", "1.2"}) {
    SCOPED_TRACE(version);
    const auto run = python(
        "ftp = connect()\n"
        "ftp.cwd('/pub')\n"
        "for i in range(5):\n"
        "    chunks = []\n"
        "    ftp.retrbinary('RETR data.bin', chunks.append)\n"
        "    ftp.storbinary('STOR copy' + str(i), __import__('io').BytesIO(b''.join(chunks)))\n"
        "print(len(ftp.nlst()), ftp.sock.version())\n"
        "ftp.quit()\n",
        version);
    EXPECT_EQ(run.status, 0) << run.output;
    // nlst sees data.bin plus the five copies, which gives 6, followed by the negotiated TLS
    // version of the control connection.
    EXPECT_EQ(run.output, std::string("6 TLSv") + version + "\n");
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(readFile(pub("copy" + std::to_string(i))) == payload) << i;
    }
  }
}

// Which sessions a data connection may resume: the control connection's, one it resumed
// itself, one of a sibling connection of the same account from the same address; not a
// fresh one, another account's or another address's.
TEST_F(TlsReuseTest, DataConnectionsResumeOnlySessionsOfTheSameLogin) {
  writeFile(pub("one.txt"), "1");
  struct Case {
    const char* what;
    const char* script;  // prints what the data connection brought, or the refusal
    std::string expected;
  };
  // The output of print on the NLST result when the data connection is accepted.
  const std::string listed = "['one.txt']\n";
  const std::string refused = std::string(kRefusal) + "\n";
  // Refused cases print the 522 reply. The last case shows that a control connection which resumed
  // anna's session may hand that session to its data connections, even though it logged in as
  // carol.
  const Case cases[] = {
      {"a fresh session",
       "ftp = connect(kind=ftplib.FTP_TLS)\n"
       "try:\n"
       "    print(ftp.nlst('/pub'))\n"
       "except ftplib.error_perm as e:\n"
       "    print(e)\n",
       refused},
      {"a sibling of the same account and address",
       "a = connect()\n"
       "b = connect()\n"
       "print(offer(b, a.sock.session))\n",
       listed},
      {"a session handed out on an earlier data connection of a sibling",
       "a = connect()\n"
       "conn, size = ftplib.FTP.ntransfercmd(a, 'NLST /pub')\n"
       "conn = context.wrap_socket(conn, server_hostname='127.0.0.1', session=a.sock.session)\n"
       "conn.recv(100)\n"
       "handed = conn.session\n"
       "conn.close()\n"
       "a.voidresp()\n"
       "b = connect()\n"
       "print(offer(b, handed))\n",
       listed},
      {"another account's",
       "a = connect()\n"
       "b = connect('carol')\n"
       "print(offer(b, a.sock.session))\n",
       refused},
      {"another address's",
       "a = connect()\n"
       "b = connect(source='127.0.0.2')\n"
       "print(offer(b, a.sock.session))\n",
       refused},
      {"another address's, not yet logged in anywhere",
       "import socket\n"
       "a = Resuming(context=context, timeout=30)\n"
       "a.connect('127.0.0.1', PORT, source_address=('127.0.0.2', 0))\n"
       "a.auth()\n"
       "a.voidcmd('NOOP')\n"
       "b = connect()\n"
       "print(offer(b, a.sock.session))\n",
       refused},
      {"the session its own control connection resumed, under another account",
       "a = connect()\n"
       "b = connect('carol', control_session=a.sock.session)\n"
       "print(b.sock.session_reused, offer(b, a.sock.session))\n",
       "True ['one.txt']\n"},
  };
  // Every case runs under both TLS 1.3 and 1.2, each in its own interpreter.
  for (const char* version : {"1.3", "1.2"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " over TLS " + version);
      const auto run = python(c.script, version);
      EXPECT_EQ(run.output, c.expected);
    }
  }
}

TEST_F(TlsReuseTest, RcloneCopiesSyncsAndChecksATreeOverExplicitAndImplicitTls) {
  // The implicit port is set up first, since the restart may change port_, and the cases below
  // read it.
  const std::uint16_t implicitPort = startImplicitTls();
  ASSERT_NE(implicitPort, 0);
  // 200 files across five folders, with every seventh one about 70 KB.
  writeTree(local("src"), 200);
  const auto source = treeFiles(local("src"));
  struct Case {
    const char* option;
    std::uint16_t port;
  };
  // rclone's explicit_tls uses AUTH TLS on the main port, while tls connects with TLS at once on
  // the implicit port.
  const Case cases[] = {{"explicit_tls", port_}, {"tls", implicitPort}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // Both trees are cleared so each case starts empty and earlier results cannot satisfy its
    // checks.
    std::filesystem::remove_all(pub("tree"));
    std::filesystem::remove_all(local("back"));
    auto run = rclone(c.option, c.port, "copy " + local("src") + " remote:/pub/tree");
    ASSERT_EQ(run.status, 0) << shown(run.output);
    EXPECT_EQ(treeFiles(pub("tree")), source);
    run = rclone(c.option, c.port, "lsl remote:/pub/tree");
    EXPECT_EQ(run.status, 0) << shown(run.output);
    // lsl prints one line per file, so 200 lines means all 200 files are listed.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 200) << shown(run.output);
    run = rclone(c.option, c.port, "copy remote:/pub/tree " + local("back"));
    EXPECT_EQ(run.status, 0) << shown(run.output);
    EXPECT_EQ(treeFiles(local("back")), source);
    // sync removes on the server what the source no longer has and adds what is new.
    std::filesystem::remove(local("back/d1/f1.bin"));
    writeFile(local("back/new.bin"), patternBytes(12345));
    run = rclone(c.option, c.port, "sync " + local("back") + " remote:/pub/tree");
    EXPECT_EQ(run.status, 0) << shown(run.output);
    EXPECT_EQ(treeFiles(pub("tree")), treeFiles(local("back")));
    // --download makes the check compare file contents by downloading them, not just by size.
    run = rclone(c.option, c.port, "-v check --download " + local("back") + " remote:/pub/tree");
    EXPECT_EQ(run.status, 0) << shown(run.output);
  }
}

}  // namespace
}  // namespace vemo
