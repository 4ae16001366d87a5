// SessionRegistry: the roll of sessions (creation, ids, look-up, disconnect,
// purge of ended sessions) and the server's status-event list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ftp/passive_ports.h"
#include "ftp/server_services.h"
#include "net/socket.h"

namespace vemo {

class FtpSession;

// Kinds of status events; the numbers are their form on the admin channel.
enum class StatusEventKind : std::uint32_t {
  kServer = 0,
  kCommand = 1,
  kReply = 2,       // code below 400
  kReplyError = 3,  // code 400 or more
};

struct StatusEvent {
  std::uint64_t sequence = 0;  // 1, 2, 3, ... in posting order, never reused
  StatusEventKind kind = StatusEventKind::kServer;
  std::string text;  // at most kMaxEventTextBytes bytes
};

struct SessionEntry {
  std::uint32_t sessionId = 0;  // kRemovedSessionId once the session has ended
  std::shared_ptr<FtpSession> session;
  std::time_t connectTime = 0;
  std::string peerAddress;
};

class SessionRegistry {
 public:
  static constexpr std::uint32_t kRemovedSessionId = 0xFFFFFFFF;
  static constexpr std::size_t kMaxEventTextBytes = 255;
  static constexpr std::size_t kMaxStatusEvents = 10000;

  // The sessions it makes use `services`, which must outlive the registry.
  explicit SessionRegistry(const ServerServices& services) : services_(services) {}
  // Ends every session and waits until all are gone.
  ~SessionRegistry();
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  // Records the connection, makes a session for the accepted socket with the next id
  // and starts its thread. `implicitTls`: the client came to the implicit-TLS port.
  // `viaBalancer`: the socket comes from a balancer whose PROXY header the session reads
  // first; until admitBalancedClient() names the client, the entry has no address and
  // the connection is not recorded (a balancer's health check never is).
  void createSession(Socket socket, bool implicitTls = false, bool viaBalancer = false);
  // The client a balancer's header named for the session: its address becomes the
  // entry's and the connection is recorded. False, with nothing recorded, when the
  // address is blacklisted (the session then closes without a word, as the listener
  // does for a direct client).
  bool admitBalancedClient(std::uint32_t sessionId, const std::string& client);
  // Marks the session's entry as ended (its session's thread calls this when it stops).
  void markForRemoval(std::uint32_t sessionId);
  // Stops the session's thread and waits for it; it releases its login and is marked.
  void disconnectSession(std::uint32_t sessionId);
  // The address recorded when the session was made; empty for an unknown id.
  std::string peerAddressOf(std::uint32_t sessionId);
  // The live session with this id, or null.
  std::shared_ptr<FtpSession> sessionById(std::uint32_t sessionId);
  // Removes (and destroys) every ended session.
  void purge();
  // A copy of the entries after a purge, in registry order; the count includes sessions
  // that are still in admission. The copies keep their sessions alive: drop them soon.
  std::vector<SessionEntry> sessionEntries();
  std::size_t liveSessionCount();
  // Calls `visit` once with every session that has not ended, holding the lock: none
  // comes or goes while it runs. Purges nothing, so it is safe from any session's or
  // data connection's thread. `visit` must not call the registry.
  void withSessions(const std::function<void(std::span<FtpSession* const>)>& visit);
  // The same, one session at a time.
  void forEachSession(const std::function<void(FtpSession&)>& visit);

  // Appends an event (control bytes escaped, text cut to kMaxEventTextBytes); only the
  // newest kMaxStatusEvents are kept.
  void postStatusEvent(StatusEventKind kind, std::string text);
  // Every kept event with a sequence number above `lastSeen`, oldest first. A reader
  // passes the sequence of the last event it has, so it sees each event once.
  std::vector<StatusEvent> statusEventsAfter(std::uint64_t lastSeen);
  // The same, but when there is none yet, waits up to `timeout` for the next one.
  std::vector<StatusEvent> waitForStatusEventsAfter(std::uint64_t lastSeen,
                                                    std::chrono::milliseconds timeout);
  // Drops every kept event; the numbering goes on.
  void clearStatusEvents();

  const ServerServices& services() const { return services_; }
  // The counter this server's PASV and EPSV take their ports from.
  PassivePortCounter& passivePorts() { return passivePorts_; }

 private:
  std::vector<std::shared_ptr<FtpSession>> takeEndedSessions();

  const ServerServices services_;
  PassivePortCounter passivePorts_;
  // Guards the roll. Never held while a session's thread is joined (a session takes it to
  // mark itself when it ends), and never taken with another lock held.
  std::mutex lock_;
  std::condition_variable marked_;  // an entry was marked as ended
  std::uint32_t nextSessionId_ = 0;
  std::vector<SessionEntry> sessions_;

  // Guards the event list: every command posts events, so they do not queue behind the
  // roll's look-ups. Taken with no other lock held and held for no other lock.
  std::mutex eventsLock_;
  std::condition_variable eventPosted_;  // a status event was appended
  std::deque<StatusEvent> statusEvents_;
  std::uint64_t lastEventSequence_ = 0;
};

}  // namespace vemo
