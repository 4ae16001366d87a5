// vemo-admin's end of the running module's admin channel: one request per connection,
// the reply read line by line up to its status line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vemo::admin {

using Fields = std::vector<std::string>;

struct ChannelReply {
  std::vector<Fields> lines;  // the data lines (unless a callback took them)
  bool ok = false;
  std::string code;  // the error code when not ok
  std::string text;  // the status line's text
};

enum class ChannelReach {
  kAnswered,   // the reply is in
  kNobody,     // nothing listens there: no module runs with a channel at that path
  kForbidden,  // the socket is not ours to use (another user's server)
  kBroken,     // it answered, but not as the protocol says, or went away mid-reply
};

struct ChannelExchange {
  ChannelReach reach = ChannelReach::kNobody;
  ChannelReply reply;
  std::string problem;  // what went wrong, for a message, unless kAnswered
};

// Sends `request` ("v1" is put in front) and `body` (followed by "end" when given) to the
// channel at `path` and reads the reply. `onLine`, when given, gets each data line as it
// arrives (false stops reading) instead of collecting them; `waitMs` bounds each wait
// for the module (0: no bound, for a followed log).
ChannelExchange exchangeWithModule(const std::string& path, const Fields& request,
                                   const std::optional<std::vector<Fields>>& body,
                                   const std::function<bool(const Fields&)>& onLine = nullptr,
                                   int waitMs = 60000);

}  // namespace vemo::admin
