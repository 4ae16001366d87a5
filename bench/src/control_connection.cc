// A blocking FTP control connection for the load client.
#include "control_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace vemo::bench {

namespace {

// Parses "(h1,h2,h3,h4,p1,p2)" anywhere in a 227 reply.
bool parsePasv(const std::string& text, std::string* host, std::uint16_t* port) {
  const std::size_t open = text.find('(');
  if (open == std::string::npos) {
    return false;
  }
  unsigned parts[6] = {};
  if (std::sscanf(text.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &parts[0], &parts[1], &parts[2],
                  &parts[3], &parts[4], &parts[5]) != 6) {
    return false;
  }
  // Each part must fit in a byte; a part such as 300 fails the whole reply.
  for (unsigned part : parts) {
    if (part > 255) {
      return false;
    }
  }
  *host = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
          std::to_string(parts[2]) + "." + std::to_string(parts[3]);
  *port = static_cast<std::uint16_t>(parts[4] * 256 + parts[5]);
  return true;
}

}  // namespace

// The connect is bounded by kReplyTimeoutMs. The greeting must be read before AUTH TLS, and
// because tls_ is set first, PBSZ 0 and PROT P already travel over TLS.
ControlConnection::ControlConnection(const ServerAddress& server)
    : server_(server), socket_(connectTcp(server.host, server.port, kReplyTimeoutMs)) {
  setNoDelay(socket_.get());
  const FtpReply greeting = readReply();
  if (greeting.code != 220) {
    throw BenchError("greeting: " + greeting.lastLine());
  }
  if (server_.tls) {
    const FtpReply auth = command("AUTH TLS");
    if (auth.code != 234) {
      throw BenchError("AUTH TLS: " + auth.lastLine());
    }
    tls_ = std::make_unique<TlsLink>(socket_.get());
    expectOk("PBSZ 0");
    expectOk("PROT P");
  }
}

void ControlConnection::send(const std::string& line) {
  // CR LF is appended here, so `line` must not carry its own line end.
  const std::string wire = line + "\r\n";
  if (tls_) {
    tls_->writeAll(wire.data(), wire.size());
  } else {
    sendAll(socket_.get(), wire.data(), wire.size());
  }
}

std::unique_ptr<TlsLink> ControlConnection::protectData(const Fd& data) {
  // Null in clear, in which case the caller reads the raw data socket.
  return tls_ ? std::make_unique<TlsLink>(data.get(), tls_->session()) : nullptr;
}

FtpReply ControlConnection::command(const std::string& line) {
  send(line);
  return readReply();
}

// Replies already buffered are returned before anything is read; one recv may carry several
// replies, and the parser keeps the rest for the next call.
FtpReply ControlConnection::readReply(int timeoutMs) {
  char buffer[4096];
  for (;;) {
    std::string error;
    if (std::optional<FtpReply> reply = parser_.next(&error)) {
      return *reply;
    }
    if (!error.empty()) {
      throw BenchError(error);
    }
    if (tls_) {
      // Blocking: the time limit is left to the server's own.
      const std::size_t got = tls_->read(buffer, sizeof buffer);
      if (got == 0) {
        throw BenchError("the server closed the control connection");
      }
      parser_.feed(buffer, got);
      continue;
    }
    // The time limit applies to each wait, not to the whole reply, so a server that sends a reply
    // slowly in pieces can take longer than timeoutMs.
    pollfd waiting{socket_.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeoutMs);
    if (ready == 0) {
      // The limit is shown in whole seconds: the default 60000 ms prints "60 s".
      throw BenchError("no reply within " + std::to_string(timeoutMs / 1000) + " s");
    }
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw BenchError(errnoText("poll"));
    }
    const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (got == 0) {
      throw BenchError("the server closed the control connection");
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw BenchError(errnoText("recv on the control connection"));
    }
    parser_.feed(buffer, static_cast<std::size_t>(got));
  }
}

FtpReply ControlConnection::expectOk(const std::string& line) {
  const FtpReply reply = command(line);
  if (!reply.positiveCompletion()) {
    // The verb is the text up to the first space ("PROT P" gives "PROT"), or the whole line when
    // there is none.
    const std::string verb = line.substr(0, line.find(' '));
    throw BenchError(verb + ": " + reply.lastLine());
  }
  return reply;
}

void ControlConnection::login(const std::string& user, const std::string& password) {
  FtpReply reply = command("USER " + user);
  // A 3xx reply to USER asks for PASS; a 230 straight after USER is accepted without sending PASS.
  if (reply.positiveIntermediate()) {
    reply = command("PASS " + password);
  }
  if (reply.code != 230) {
    throw BenchError("login as " + user + ": " + reply.lastLine());
  }
}

Fd ControlConnection::openPassive() {
  const FtpReply reply = command("PASV");
  std::string host;
  std::uint16_t port = 0;
  if (reply.code != 227 || !parsePasv(reply.text, &host, &port)) {
    throw BenchError("PASV: " + reply.lastLine());
  }
  // By default only the port of the 227 reply is kept and the host becomes the control
  // connection's peer.
  if (!server_.usePasvAddress) {
    host = peerAddress(socket_.get());
  }
  return connectTcp(host, port, kReplyTimeoutMs);
}

void ControlConnection::startTransfer(const std::string& line) {
  const FtpReply reply = command(line);
  // Only a 1xx reply opens a transfer; a 2xx or an error reply here throws.
  if (!reply.positivePreliminary()) {
    const std::string verb = line.substr(0, line.find(' '));
    throw BenchError(verb + ": " + reply.lastLine());
  }
}

FtpReply ControlConnection::finishTransfer(const std::string& what) {
  // The final reply arrives after the data connection has finished, so this call comes after the
  // data has been read or written.
  const FtpReply reply = readReply();
  if (!reply.positiveCompletion()) {
    throw BenchError(what + ": " + reply.lastLine());
  }
  return reply;
}

void ControlConnection::quit() {
  const FtpReply reply = command("QUIT");
  if (reply.code != 221) {
    throw BenchError("QUIT: " + reply.lastLine());
  }
  char buffer[256];
  pollfd waiting{socket_.get(), POLLIN, 0};
  // Reads and drops whatever arrives until the server closes (recv 0), recv fails, or 2 s pass
  // without data.
  while (::poll(&waiting, 1, 2000) > 0 && ::recv(socket_.get(), buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace vemo::bench
