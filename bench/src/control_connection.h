// A blocking FTP control connection for the load client: greeting, commands and their
// replies (multi-line replies included), login and passive data connections; with TLS
// (AUTH TLS, PBSZ 0, PROT P) when asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench_socket.h"
#include "reply_parser.h"
#include "tls_link.h"

namespace vemo::bench {

struct ServerAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 21;
  // Connect data connections to the address a 227 reply names instead of the control
  // connection's peer (a server may announce another address of this machine).
  bool usePasvAddress = false;
  // Explicit TLS: AUTH TLS right after the greeting, then PBSZ 0 and PROT P, so that data
  // connections are TLS too (see protectData).
  bool tls = false;
};

class ControlConnection {
 public:
  static constexpr int kReplyTimeoutMs = 60000;

  // Connects and reads the greeting (which must be 220); with `server.tls`, secures the
  // connection.
  explicit ControlConnection(const ServerAddress& server);

  // Sends one command line (CR LF added) and reads its reply.
  FtpReply command(const std::string& line);
  void send(const std::string& line);
  // Reads the next reply; throws on time-out, closed connection or malformed text.
  FtpReply readReply(int timeoutMs = kReplyTimeoutMs);

  // USER and PASS; throws unless the login ends in 230.
  void login(const std::string& user, const std::string& password);
  // Sends a command and throws unless its reply is 2xx.
  FtpReply expectOk(const std::string& line);

  // PASV, then connects to the announced port; throws on a refusal.
  Fd openPassive();

  // Sends a transfer command (RETR, STOR, ...) after openPassive and checks for 125/150.
  void startTransfer(const std::string& line);
  // Reads the final reply of a transfer and throws unless it is 2xx.
  FtpReply finishTransfer(const std::string& what);

  // QUIT, then waits for the server to close (so that the server side holds the TIME_WAIT).
  void quit();

  // Under TLS (after startTransfer): the TLS of the data connection `data`, resuming the
  // control connection's session; null in clear.
  std::unique_ptr<TlsLink> protectData(const Fd& data);
  // "TLSv1.3/TLS_AES_256_GCM_SHA384"; empty in clear.
  std::string tlsDescription() const { return tls_ ? tls_->description() : std::string(); }

  int fd() const { return socket_.get(); }

 private:
  ServerAddress server_;
  Fd socket_;
  ReplyParser parser_;
  std::unique_ptr<TlsLink> tls_;
};

}  // namespace vemo::bench
