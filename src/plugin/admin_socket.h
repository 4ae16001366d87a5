// AdminSocket: the running module's admin channel, a Unix-domain socket in the install
// folder that vemo-admin speaks to. Its thread accepts clients of the server's own user
// only; each client gets a thread of its own for its one request (at most
// kMaxClients at once), so a followed event log never holds up a change.
//
// No client can hold a slot, memory or the module's time beyond its bounds: the whole
// request must arrive within one deadline and within kMaxRequestBytes, a reply the client
// does not take is given up after a send deadline, followed logs take at most
// kMaxFollowers slots, and when every slot is taken a new client takes the slot of the
// oldest one still sending its request.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/admin_protocol.h"
#include "core/server_core.h"
#include "net/socket.h"
#include "plugin/admin_requests.h"
#include "threads/worker_thread.h"

namespace vemo {

class AdminClient;

// The bounds of one admin client (tests make them short).
struct AdminClientLimits {
  // How long a client may take to send its whole request (line and body).
  int requestWaitMs = 10000;
  // How long one send of a reply may wait without the client taking a byte.
  int sendWaitMs = 10000;
  // The memory a request may take (see channel::kMaxRequestBytes).
  std::size_t maxRequestBytes = channel::kMaxRequestBytes;
};

class AdminSocket {
 public:
  static constexpr std::size_t kMaxClients = 16;
  // Followed logs are long-lived by design; the other half of the slots stays for requests.
  static constexpr int kMaxFollowers = 8;

  // `serverChanged` is called after a client started or stopped the FTP server.
  AdminSocket(ServerCore& core, std::string path, std::function<void()> serverChanged,
              AdminClientLimits limits = {});
  // Stops every client thread (the accept loop's, then the clients'), closes the listener
  // and removes the socket file, in that order (the members' order).
  ~AdminSocket();
  AdminSocket(const AdminSocket&) = delete;
  AdminSocket& operator=(const AdminSocket&) = delete;

  // Makes the socket file (mode 0600) and listens; a file left by a module that has gone
  // is replaced, one that something still answers on is left alone. False, with the
  // reason in `error`, when the channel cannot be served. Start() runs it.
  bool open(std::string& error);
  const std::string& path() const { return path_; }

  // The accept loop's thread.
  bool Start() { return thread_.Start(); }
  void Stop() { thread_.Stop(); }
  bool IsRunning() const { return thread_.IsRunning(); }

 private:
  // The socket file, removed when this channel made it, once the listener has closed.
  struct SocketFile {
    explicit SocketFile(const std::string& file) : path(file) {}
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    ~SocketFile();
    const std::string& path;
    bool owned = false;
  };

  // The accept loop.
  void Run();
  void wakeForStop();
  void OnStop();
  // Refuses or admits an accepted client.
  void admit(Socket client);
  // Drops the clients whose thread has ended; with `all`, stops the others first.
  void reapClients(bool all);

  const std::string path_;
  const AdminClientLimits limits_;
  AdminRequests requests_;
  std::atomic<int> followers_{0};  // clients following the event log now
  SocketFile file_{path_};
  Socket listener_;
  std::mutex clientsLock_;  // guards clients_; never held while a client thread is joined
  std::vector<std::unique_ptr<AdminClient>> clients_;
  // Last: the accept loop ends (and reaps every client) before the listener closes.
  WorkerThread thread_{{.run = [this] { Run(); },
                        .onStop = [this] { OnStop(); },
                        .wakeForStop = [this] { wakeForStop(); }}};
};

// True when something accepts connections on the Unix-domain socket at `path`.
bool adminSocketAnswers(const std::string& path);

// The channel at the path the setting "AdminSocket" names, serving; null (after a line
// on standard error saying why) when it cannot be served. The module runs on without.
std::unique_ptr<AdminSocket> startAdminChannel(ServerCore& core,
                                               std::function<void()> serverChanged);

}  // namespace vemo
