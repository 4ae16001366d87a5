// The client side of the admin channel.
#include "channel_client.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/admin_protocol.h"
#include "net/socket.h"

namespace vemo::admin {
namespace {

// A module that is busy with many clients says so before it reads anything.
constexpr int kBusyRetries = 50;
// 50 retries 100 ms apart add about five seconds of pauses, beyond the time of the exchanges
// themselves, before a busy reply is handed back.
constexpr auto kBusyPause = std::chrono::milliseconds(100);

// Each line is the joined fields plus a newline; anything short of sending it all counts as
// failure.
bool sendLine(Socket& socket, const Fields& fields) {
  const std::string line = channel::joinFields(fields) + "\n";
  return socket.sendAll(line.data(), line.size()).ok();
}

// Each call opens its own connection. A connect failure with EACCES or EPERM means the socket
// exists but is not ours (kForbidden); any other error means nothing listens (kNobody).
ChannelExchange exchangeOnce(const std::string& path, const Fields& request,
                             const std::optional<std::vector<Fields>>& body,
                             const std::function<bool(const Fields&)>& onLine, int waitMs) {
  ChannelExchange exchange;
  net::Result<Socket> opened = Socket::openLocal();
  const net::Status connected = opened.ok() ? opened->connectLocal(path) : opened.status();
  if (!connected.ok()) {
    const int failure = connected.error();
    exchange.reach =
        failure == EACCES || failure == EPERM ? ChannelReach::kForbidden : ChannelReach::kNobody;
    exchange.problem = path + ": " + connected.message();
    return exchange;
  }
  Socket& socket = *opened;
  // With waitMs 0 no receive timeout is set, so a followed log can wait without limit.
  if (waitMs > 0) {
    socket.setReceiveTimeout(waitMs);
  }
  // After the first failed line, sent stays false and the && skips every later send; the version
  // field goes in front of the request's fields.
  bool sent = sendLine(socket, channel::withHead({channel::kVersion}, request));
  if (body) {
    for (const Fields& line : *body) {
      sent = sent && sendLine(socket, line);
    }
    sent = sent && sendLine(socket, {"end"});
  }
  // A refusal may come before the request is read: look for it even when sending failed.
  channel::LineReader reader(socket, channel::kMaxReplyLineBytes);
  std::string line;
  for (;;) {
    const channel::LineReader::Result read = reader.next(line);
    // Anything but a line ends the exchange as kBroken. The message is chosen in order: a timeout
    // first, then whether the whole request went out. For example, end of stream after a failed
    // send reads "the server did not take the request".
    if (read != channel::LineReader::Result::kLine) {
      exchange.reach = ChannelReach::kBroken;
      exchange.problem = read == channel::LineReader::Result::kFailed && reader.failure().timedOut()
                             ? "the server did not answer in time"
                         : sent ? "the server closed the admin channel before it answered"
                                : "the server did not take the request";
      return exchange;
    }
    std::optional<Fields> fields = channel::splitFields(line);
    if (!fields || fields->empty()) {
      exchange.reach = ChannelReach::kBroken;
      exchange.problem = "the server's reply is not of this protocol";
      return exchange;
    }
    const std::string& kind = (*fields)[0];
    // Only "ok" or "error" ends the reply; a line with any other first field is a data line.
    if (kind == "ok" || kind == "error") {
      ChannelReply& reply = exchange.reply;
      reply.ok = kind == "ok";
      if (reply.ok) {
        reply.text = fields->size() > 1 ? (*fields)[1] : "";
      } else {
        reply.code = fields->size() > 1 ? (*fields)[1] : "";
        reply.text = fields->size() > 2 ? (*fields)[2] : "";
      }
      // An error carrying the denied code becomes kForbidden, so callers treat it like a refused
      // socket; every other code, busy included, stays kAnswered.
      exchange.reach =
          reply.code == channel::kErrorDenied ? ChannelReach::kForbidden : ChannelReach::kAnswered;
      if (exchange.reach == ChannelReach::kForbidden) {
        exchange.problem = path + ": " + reply.text;
      }
      return exchange;
    }
    if (onLine) {
      // A callback that returns false ends reading early, and the exchange counts as an ok answer
      // with empty status text.
      if (!onLine(*fields)) {
        exchange.reach = ChannelReach::kAnswered;
        exchange.reply.ok = true;
        return exchange;
      }
    } else {
      // Without a callback, data lines pile up in memory until the status line arrives.
      exchange.reply.lines.push_back(std::move(*fields));
    }
  }
}

}  // namespace

ChannelExchange exchangeWithModule(const std::string& path, const Fields& request,
                                   const std::optional<std::vector<Fields>>& body,
                                   const std::function<bool(const Fields&)>& onLine, int waitMs) {
  // attempt counts from 0, so there are at most 51 exchanges: the first and 50 retries, each on a
  // new connection that sends the request and body again. Only a kAnswered busy reply is retried;
  // any other outcome, and the last busy reply, is returned as it is.
  for (int attempt = 0;; ++attempt) {
    ChannelExchange exchange = exchangeOnce(path, request, body, onLine, waitMs);
    if (exchange.reach != ChannelReach::kAnswered || exchange.reply.code != channel::kErrorBusy ||
        attempt == kBusyRetries) {
      return exchange;
    }
    std::this_thread::sleep_for(kBusyPause);
  }
}

}  // namespace vemo::admin
