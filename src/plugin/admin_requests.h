// AdminRequests: the answers of the admin channel, one function per verb, over the
// running module's ServerCore. The socket side (admin_socket.h) reads a request, hands
// it here and sends what comes back; nothing here touches a socket.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/admin_actions.h"
#include "core/server_core.h"

namespace vemo {

using Fields = std::vector<std::string>;

// Where a reply goes, line by line. False when the client has gone: a long answer (a
// followed event log) stops then.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual bool send(const Fields& fields) = 0;
  // True while the answer may go on: the client is there and the module not stopping.
  virtual bool keepGoing() = 0;
};

class AdminRequests {
 public:
  // `serverChanged` is called after the FTP server was started or stopped (the status
  // thread reports at once).
  AdminRequests(ServerCore& core, std::function<void()> serverChanged)
      : core_(core), serverChanged_(std::move(serverChanged)) {}

  // Answers `request` (its split first line, "v1" first) and, for a commit, its body
  // lines, ending with the status line.
  void answer(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);

  // Whether the verb of a request line has body lines up to "end".
  static bool takesBody(const Fields& request);

 private:
  // One per verb, all alike so that a table can name them.
  void hello(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void state(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  // Every quota folder's limits and usage.
  void quotas(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void commit(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void importStore(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void status(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void kick(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void banSession(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void start(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void stop(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void events(const Fields& request, const std::vector<Fields>& body, ReplySink& reply);
  void answerSwitch(bool start, const actions::Result& result, ReplySink& reply);

  ServerCore& core_;
  const std::function<void()> serverChanged_;
};

}  // namespace vemo
