// The PostgreSQL store's listener: a connection of its own that LISTENs for what other
// servers change, served by a thread. After every (re)connection the host reloads
// everything, since notifications sent while the connection was down are gone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "threads/worker_thread.h"

namespace vemo::pg {

class Connection;

struct Notification {
  std::string channel;
  std::string payload;
};

class ListenerHost {
 public:
  virtual ~ListenerHost() = default;
  // Connected and listening: a full reload over `connection`.
  virtual void listenerConnected(Connection& connection) = 0;
  // What arrived in one go, in order.
  virtual void listenerNotified(const std::vector<Notification>& notifications,
                                Connection& connection) = 0;
  virtual void listenerLost(const std::string& detail) = 0;
};

class NotificationListener {
 public:
  NotificationListener(std::string conninfo, ListenerHost& host);
  ~NotificationListener();
  NotificationListener(const NotificationListener&) = delete;
  NotificationListener& operator=(const NotificationListener&) = delete;

  bool start() { return thread_.Start(); }

 private:
  void run();
  bool connect();  // the thread's own
  void waitForWake(int milliseconds);
  std::vector<Notification> takeNotifications();

  const std::string conninfo_;
  ListenerHost& host_;
  int wakeFd_ = -1;                         // an eventfd: written to stop the thread's wait
  std::unique_ptr<Connection> connection_;  // the thread's alone
  WorkerThread thread_;
};

}  // namespace vemo::pg
