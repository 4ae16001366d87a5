// FTP over TLS (explicit with AUTH TLS, implicit on its own port) with real clients:
// curl, lftp and Python's ftplib.FTP_TLS, both directions, byte for byte; the refusals
// that keep passwords and data out of the clear (TLS required for logins and for data,
// data connections that resume no TLS session of their login, commands
// a client slipped in before the handshake).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/transfer_fixture.h"
#include "ftp/tls_service.h"

namespace vemo {
namespace {

using test::freePort;
using test::FtpClient;
using test::patternBytes;
using test::readFile;
using test::runTool;
using test::writeFile;

// Runs real TLS clients against the fixture's server; each test starts with TLS usable, and
// settings changed mid-test take effect either on the next command or, for those read at start,
// after restartServer.
class TlsTest : public test::TransferFixture {
 protected:
  // Stops the test at once when the base setup left the server without a TLS context, since every
  // test here needs one.
  void SetUp() override {
    TransferFixture::SetUp();
    // The server's text log is attached to the failure because it holds the reason TLS could not
    // be set up.
    ASSERT_NE(services().tls.context(), nullptr) << fileText("VemoFTP.log");
  }

  const ServerServices& services() { return core_->services(); }
  // The certificate the server writes into its install folder; the Python prelude trusts it and
  // the curl cases pass it to --cacert.
  std::string certificate() const { return install_.file("VemoFTP.crt"); }
  std::string local(const std::string& name) const { return client_.file(name); }

  // Restarts the listener so that settings read at start (the implicit port) apply.
  void restartServer() {
    // Stop and start rather than a settings reload, so values read only at start, such as the
    // implicit port and the certificate files, are read again.
    server().StopServer();
    server().StartServer();
    ASSERT_TRUE(server().IsServerRunning());
    // The listener may come back on another port, and url(), lftp() and python() all build their
    // addresses from port_, so it is refreshed here.
    port_ = server().listeningPort();
  }

  test::ToolRun curl(const std::string& arguments) {
    // --max-time bounds a hung transfer at 30 seconds, and -sS hides progress while still printing
    // errors into the captured output.
    return runTool("curl -sS --max-time 30 " + arguments);
  }
  test::ToolRun lftp(const std::string& commands) {
    // ssl-force and the two ssl-protect settings stop lftp from falling back to clear text, and
    // certificate checks are off because lftp is not given the made certificate. The user is anna
    // with an empty password. Everything sits inside one single-quoted shell argument, so
    // `commands` must not contain a single quote.
    return runTool(
        "lftp -c 'set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
        "set xfer:clobber on; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; "
        "set ftp:ssl-protect-list yes; set ssl:verify-certificate no; open -u anna, "
        "ftp://127.0.0.1:" +
        std::to_string(port_) + "; " + commands + "'");
  }

  // Runs a Python script after a prelude that defines `Resuming` (FTP_TLS whose data
  // connections resume the control connection's TLS session), `context` (which trusts
  // the server's made certificate) and `PORT`.
  test::ToolRun python(const std::string& script) {
    // The script file is rewritten on every call, so each call runs only its own script after the
    // prelude.
    const std::string path = client_.file("client.py");
    // Resuming calls plain FTP.ntransfercmd to get the bare data socket, then wraps it with the
    // control socket's session whenever PROT P is on. connect() takes a class so a test can use
    // the stock FTP_TLS instead.
    writeFile(path,
              "import ftplib, socket, ssl, sys\n"
              "PORT = " +
                  std::to_string(port_) +
                  "\n"
                  "context = ssl.create_default_context(cafile='" +
                  certificate() +
                  "')\n"
                  "class Resuming(ftplib.FTP_TLS):\n"
                  "    def ntransfercmd(self, cmd, rest=None):\n"
                  "        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)\n"
                  "        if self._prot_p:\n"
                  "            conn = self.context.wrap_socket(conn, server_hostname=self.host,\n"
                  "                                            session=self.sock.session)\n"
                  "        return conn, size\n"
                  "def connect(kind=Resuming):\n"
                  "    ftp = kind(context=context, timeout=30)\n"
                  "    ftp.connect('127.0.0.1', PORT)\n"
                  "    ftp.login('anna', '')\n"
                  "    ftp.prot_p()\n"
                  "    return ftp\n" +
                  script + "\n");
    // An uncaught Python exception makes the exit status non-zero, and its traceback lands in the
    // output through runTool's 2>&1.
    return runTool("python3 " + path);
  }
};

// The key must be readable by its owner alone, the same pair must survive a restart, and deleting
// only the key must make a new certificate too.
TEST_F(TlsTest, MadeCertificateIsKeptPrivateAndReusedAtTheNextStart) {
  struct stat key {};
  ASSERT_EQ(::stat(install_.file("VemoFTP.key").c_str(), &key), 0);
  // Masking with 0777 keeps only the permission bits, dropping the file-type bits of st_mode.
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  const std::string first = readFile(certificate());
  ASSERT_NE(first.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  restartServer();
  EXPECT_EQ(readFile(certificate()), first);
  // A lost half is made again, with its partner.
  std::filesystem::remove(install_.file("VemoFTP.key"));
  restartServer();
  // A different certificate shows that the pair was made again rather than a new key being paired
  // with the old certificate.
  EXPECT_NE(readFile(certificate()), first);
  ASSERT_NE(services().tls.context(), nullptr);
  EXPECT_TRUE(logShows("# TLS ready, certificate " + certificate()));
}

// A certificate path set by the user is never generated: when it cannot be read, AUTH TLS gets 431
// and the file stays absent.
TEST_F(TlsTest, NamedCertificateThatCannotBeReadLeavesTlsUnavailable) {
  settings().SetString(kSettingTlsCertFile, install_.file("missing.crt"), false);
  restartServer();
  EXPECT_EQ(services().tls.context(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(install_.file("missing.crt")));  // never made
  EXPECT_TRUE(
      logShows("# TLS unavailable: cannot use the certificate " + install_.file("missing.crt")));
  FtpClient client = greetedClient();
  EXPECT_EQ(client.command("AUTH TLS"), "431 TLS is not available on this server.\r\n");
  // Named files are used as they are: the made pair under other names.
  settings().SetString(kSettingTlsCertFile, certificate(), false);
  settings().SetString(kSettingTlsKeyFile, install_.file("VemoFTP.key"), false);
  restartServer();
  EXPECT_NE(services().tls.context(), nullptr);
}

// All cases run on one connection without TLS, in order; none changes the session state, so each
// reply depends only on its command.
TEST_F(TlsTest, SecurityCommandsRefuseWhatTheyCannotDo) {
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"PBSZ 0", "503 PBSZ needs TLS: send AUTH TLS first.\r\n"},
      {"PROT P", "503 PROT needs TLS: send AUTH TLS first.\r\n"},
      {"CCC", "533 CCC refused: the control connection stays protected.\r\n"},
      {"AUTH", "501 Name a security mechanism: AUTH TLS.\r\n"},
      {"AUTH KERBEROS_V4", "504 Unknown security mechanism: use AUTH TLS.\r\n"},
  };
  FtpClient client = greetedClient();
  for (const Case& c : cases) {
    EXPECT_EQ(client.command(c.command), c.reply) << c.command;
  }
}

TEST_F(TlsTest, CurlMovesFilesBothWaysOverExplicitTls) {
  // Three MiB plus 11 bytes, so the final chunk of the transfer is a partial one.
  const std::string payload = patternBytes(3 * 1024 * 1024 + 11);
  writeFile(pub("data.bin"), payload);
  writeFile(local("up.bin"), payload);
  const std::string trust = "--cacert " + certificate() + " ";
  struct Case {
    std::string options;
  };
  // The first two cases protect data with PROT P, the second under TLS 1.2 only and with no
  // certificate check. The third protects only the control connection, so data moves in clear.
  const Case cases[] = {
      {"--ssl-reqd " + trust},  // PROT P (curl 7.88 cannot do active mode under TLS)
      {"--ssl-reqd -k --tlsv1.2 --tls-max 1.2 "},  // TLS 1.2 resumes as well
      {"--ftp-ssl-control " + trust},              // TLS for the control connection only
  };
  for (const Case& c : cases) {
    // Both target files are removed before each case, so a file left by the previous case cannot
    // make this one pass.
    std::filesystem::remove(local("out.bin"));
    auto run = curl(c.options + "-o " + local("out.bin") + " " + url("/pub/data.bin"));
    EXPECT_EQ(run.status, 0) << c.options << run.output;
    // EXPECT_TRUE on == is used here because a failing EXPECT_EQ would print both multi-megabyte
    // strings.
    EXPECT_TRUE(readFile(local("out.bin")) == payload) << c.options;
    std::filesystem::remove(pub("up.bin"));
    run = curl(c.options + "-T " + local("up.bin") + " " + url("/pub/up.bin"));
    EXPECT_EQ(run.status, 0) << c.options << run.output;
    EXPECT_TRUE(readFile(pub("up.bin")) == payload) << c.options;
  }
  // --list-only makes curl send NLST, which returns one name per line.
  const auto listing = curl("--ssl-reqd " + trust + "--list-only " + url("/pub/"));
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("data.bin\n"), std::string::npos) << listing.output;
  // Which way downloads went out is logged once.
  EXPECT_TRUE(logShows("# Downloads under TLS are "));
}

TEST_F(TlsTest, CurlMovesFilesBothWaysOverImplicitTls) {
  const std::uint16_t implicitPort = freePort();
  // freePort returns 0 when no port could be probed.
  ASSERT_NE(implicitPort, 0);
  settings().SetInt(kSettingTlsImplicitPort, implicitPort, false);
  restartServer();
  // Checks that the restart really picked up the new setting before any client connects.
  ASSERT_EQ(server().implicitTlsPort(), implicitPort);
  const std::string payload = patternBytes(2 * 1024 * 1024 + 3);
  writeFile(pub("data.bin"), payload);
  writeFile(local("up.bin"), payload);
  const std::string base = "ftps://anna:@127.0.0.1:" + std::to_string(implicitPort);
  auto run =
      curl("--cacert " + certificate() + " -o " + local("out.bin") + " " + base + "/pub/data.bin");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(readFile(local("out.bin")) == payload);
  run = curl("--cacert " + certificate() + " -T " + local("up.bin") + " " + base + "/pub/up.bin");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(readFile(pub("up.bin")) == payload);
  // The explicit port still serves clients in clear.
  FtpClient plain = greetedClient();
  EXPECT_EQ(plain.command("USER anna"), "230 Access allowed.\r\n");
}

TEST_F(TlsTest, LftpGetsPutsAndMirrorsOverTls) {
  const std::string payload = patternBytes(1024 * 1024 + 5);
  writeFile(pub("tree/a.bin"), payload);
  writeFile(pub("tree/sub/b.txt"), "bravo\n");
  writeFile(local("up.bin"), payload);
  auto run = lftp("get /pub/tree/a.bin -o " + local("a.bin") + "; put " + local("up.bin") +
                  " -o /pub/up.bin");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(readFile(local("a.bin")) == payload);
  EXPECT_TRUE(readFile(pub("up.bin")) == payload);
  // The tree is mirrored down and then pushed back to /pub/back, so both copies are checked
  // against the originals, including the nested folder.
  run = lftp("mirror /pub/tree " + local("down") + "; mirror -R " + local("down") + " /pub/back");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(readFile(local("down/a.bin")) == payload);
  EXPECT_EQ(readFile(local("down/sub/b.txt")), "bravo\n");
  EXPECT_TRUE(readFile(pub("back/a.bin")) == payload);
  EXPECT_EQ(readFile(pub("back/sub/b.txt")), "bravo\n");
}

TEST_F(TlsTest, PythonClientThatResumesItsSessionIsServedInBothModes) {
  const std::string payload = patternBytes(512 * 1024 + 1);
  writeFile(pub("data.bin"), payload);
  writeFile(local("up.bin"), payload);
  // The first loop pass runs in passive mode and the second in active mode; each downloads to
  // outTrue or outFalse and uploads that file as upTrue or upFalse.
  const auto run = python(
      "ftp = connect()\n"
      "ftp.cwd('/pub')\n"
      "for passive in (True, False):\n"
      "    ftp.set_pasv(passive)\n"
      "    out = '" +
      local("out") +
      "' + str(passive)\n"
      "    with open(out, 'wb') as f:\n"
      "        ftp.retrbinary('RETR data.bin', f.write)\n"
      "    with open(out, 'rb') as f:\n"
      "        ftp.storbinary('STOR up' + str(passive), f)\n"
      "print(sorted(ftp.nlst()))\n"
      "ftp.quit()\n");
  EXPECT_EQ(run.status, 0) << run.output;
  // Sorting makes the NLST order irrelevant, and the list shows that both uploads arrived under
  // the expected names.
  EXPECT_EQ(run.output, "['data.bin', 'upFalse', 'upTrue']\n");
  for (const char* mode : {"True", "False"}) {
    EXPECT_TRUE(readFile(local(std::string("out") + mode)) == payload) << mode;
    EXPECT_TRUE(readFile(pub(std::string("up") + mode)) == payload) << mode;
  }
}

TEST_F(TlsTest, ATransferThatMovesNoByteIsAbortedAndTheSessionGoesOn) {
  // anna with an idle time-out of one second; a large sparse file, far more than every
  // buffer between it and a client that never reads.
  Account anna = test::makeAccount("anna", "", 0, 1);
  anna.directories = {{files_.file("pub"), test::kAllRights}};
  accounts().replaceAccounts({anna});
  // resize_file extends the empty file to 64 MiB without writing data, giving a large sparse file
  // cheaply.
  writeFile(pub("big.bin"), "");
  std::filesystem::resize_file(pub("big.bin"), 64 * 1024 * 1024);
  // transfercmd opens the data connection and reads the 150 reply, and the script then leaves it
  // idle. voidresp raises error_temp on the 426 sent after the idle limit. The final NOOP shows
  // that the control connection still answers.
  const auto run = python(
      "ftp = connect()\n"
      "ftp.cwd('/pub')\n"
      "for command in ('RETR big.bin', 'STOR up.bin'):\n"
      "    conn = ftp.transfercmd(command)  # neither read from nor written to\n"
      "    try:\n"
      "        ftp.voidresp()\n"
      "    except ftplib.error_temp as e:\n"
      "        print(e)\n"
      "    conn.close()\n"
      "print(ftp.voidcmd('NOOP'))\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "426 No data moved for too long; transfer aborted.\n"
            "426 No data moved for too long; transfer aborted.\n"
            "200 Ok.\n");
}

TEST_F(TlsTest, AsciiRestartAndAbortBehaveAsInClear) {
  // 48 MiB is 50331648 bytes, too much to sit in the buffers, so the abort catches the server
  // mid-send.
  const std::string big = patternBytes(48 * 1024 * 1024);  // more than the buffers hold
  writeFile(pub("big.bin"), big);
  writeFile(pub("text.txt"), "one\ntwo\n");
  // retrlines uses ASCII mode and removes the line ends, and rest= sends REST 1000000 first.
  // abort() sends ABOR after 1000 bytes have been read, and the server must answer 426 and then
  // 226 before the last RETR.
  const auto run = python(
      "ftp = connect()\n"
      "ftp.cwd('/pub')\n"
      "lines = []\n"
      "ftp.retrlines('RETR text.txt', lines.append)\n"
      "print(lines)\n"
      "chunks = []\n"
      "ftp.retrbinary('RETR big.bin', chunks.append, rest=1000000)\n"
      "print(len(b''.join(chunks)))\n"
      "conn = ftp.transfercmd('RETR big.bin')\n"
      "conn.recv(1000)\n"
      "print(ftp.abort())\n"
      "print(ftp.voidresp())\n"
      "conn.close()\n"
      "ftp.retrlines('RETR text.txt', print)\n");
  // 50331648 minus the 1000000 skipped by REST gives 49331648 bytes expected from the restarted
  // download.
  EXPECT_EQ(run.output, "['one', 'two']\n" + std::to_string(big.size() - 1000000) +
                            "\n426 Connection closed; transfer aborted.\n226 Ok.\none\ntwo\n")
      << run.output;
}

TEST_F(TlsTest, DataConnectionWithoutTheControlSessionIsRefusedUnlessAllowed) {
  writeFile(pub("data.bin"), "secret bytes");
  // The stock FTP_TLS opens each data connection with a fresh session; the second case
  // resumes a session, but one of another account's control connection.
  const std::string fresh =
      "ftp = connect(ftplib.FTP_TLS)\n"
      "try:\n"
      "    ftp.retrbinary('RETR /pub/data.bin', lambda b: print(b.decode(), end=''))\n"
      "except ftplib.error_perm as e:\n"
      "    print(e)\n";
  // anna's data connection resumes the TLS session of guest's control connection: the handshake
  // reports a resumed session, yet the server closes with no data (b'') and refuses with 522.
  const std::string stolen =
      "ftp = connect()\n"
      "other = Resuming(context=context, timeout=30)\n"
      "other.connect('127.0.0.1', PORT)\n"
      "other.login('guest', '')\n"
      "conn, size = ftplib.FTP.ntransfercmd(ftp, 'RETR /pub/data.bin')\n"
      "conn = context.wrap_socket(conn, server_hostname='127.0.0.1', "
      "session=other.sock.session)\n"
      "print(repr(conn.recv(100)), conn.session_reused)\n"
      "conn.close()\n"
      "try:\n"
      "    ftp.voidresp()\n"
      "except ftplib.error_perm as e:\n"
      "    print(e)\n";
  const std::string refusal =
      "522 TLS data connection refused: it must resume a TLS session "
      "of this login.\n";
  auto run = python(fresh);
  EXPECT_EQ(run.output, refusal);
  run = python(stolen);
  EXPECT_EQ(run.output, "b'' True\n" + refusal);

  // With fresh sessions allowed, the stock FTP_TLS gets the file; the print callback uses end='',
  // so no newline follows.
  settings().SetBool(kSettingTlsDataFreshSessions, true, false);
  run = python(fresh);
  EXPECT_EQ(run.output, "secret bytes");
}

TEST_F(TlsTest, LoginsInClearAreRefusedWhenTlsIsRequired) {
  // When logins need TLS, USER and PASS in clear get the same 530 and no session starts; the
  // Python client, which sends AUTH TLS first, logs in normally.
  settings().SetBool(kSettingTlsForLogin, true, false);
  FtpClient client = greetedClient();
  const std::string refusal = "530 This server requires TLS for logins: send AUTH TLS first.\r\n";
  EXPECT_EQ(client.command("USER anna"), refusal);
  EXPECT_EQ(client.command("PASS secret"), refusal);
  EXPECT_EQ(client.command("PWD"), "530 Log in with USER and PASS first.\r\n");
  const auto run = python(
      "ftp = connect()\n"
      "print(ftp.pwd())\n");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "/\n");
}

TEST_F(TlsTest, DataInClearIsRefusedWhenProtectionIsRequired) {
  // When data must be protected, PROT C gets 534 and a client that never sent PROT P gets 521 on
  // RETR, while a PROT P transfer is served. print receives bytes, hence b'protected'.
  settings().SetBool(kSettingTlsForData, true, false);
  writeFile(pub("data.bin"), "protected");
  const auto run = python(
      "ftp = connect()\n"
      "try:\n"
      "    ftp.prot_c()\n"
      "except ftplib.error_perm as e:\n"
      "    print(e)\n"
      "plain = ftplib.FTP()\n"
      "plain.connect('127.0.0.1', PORT)\n"
      "plain.login('anna', '')\n"
      "try:\n"
      "    plain.retrbinary('RETR /pub/data.bin', print)\n"
      "except ftplib.error_perm as e:\n"
      "    print(e)\n"
      "ftp.retrbinary('RETR /pub/data.bin', print)\n");
  EXPECT_EQ(run.output,
            "534 Data connections must be protected here: use PROT P.\n"
            "521 Data connections must be protected here: send PBSZ 0 and PROT P first.\n"
            "b'protected'\n")
      << run.output;
}

TEST_F(TlsTest, CommandsSentInClearBeforeTheHandshakeAreDropped) {
  // The script reads the two greeting lines it expects, then sends AUTH TLS and USER in one write;
  // the server answers 234 and must discard the USER it had already received in clear, so PWD over
  // TLS gets 530.
  settings().SetBool(kSettingTlsForLogin, true, false);
  // A man in the middle appends USER to the client's AUTH: it must not be served as if
  // it had come over TLS.
  const auto run = python(
      "raw = socket.create_connection(('127.0.0.1', PORT), timeout=30)\n"
      "f = raw.makefile('rb')\n"
      "f.readline(); f.readline()\n"
      "raw.sendall(b'AUTH TLS\\r\\nUSER anna\\r\\n')\n"
      "print(f.readline().decode().strip())\n"
      "tls = context.wrap_socket(raw, server_hostname='127.0.0.1')\n"
      "tls.sendall(b'PWD\\r\\n')\n"
      "print(tls.recv(200).decode().strip())\n");
  EXPECT_EQ(run.output, "234 AUTH TLS ok: starting TLS.\n530 Log in with USER and PASS first.\n");
}

}  // namespace
}  // namespace vemo
