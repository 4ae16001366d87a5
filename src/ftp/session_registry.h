// SessionRegistry: the roll of sessions (creation, ids, look-up, disconnect,
// purge of ended sessions) and the server's status-event list.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftp/server_services.h"
#include "threads/critical_section.h"

namespace vemo {

class FtpSession;

// Kinds of status events.
inline constexpr std::uint32_t kEventServer = 0;
inline constexpr std::uint32_t kEventCommand = 1;
inline constexpr std::uint32_t kEventReply = 2;       // code below 400
inline constexpr std::uint32_t kEventReplyError = 3;  // code 400 or more

struct StatusEvent {
  std::uint64_t sequence = 0;  // 1, 2, 3, ... in posting order, never reused
  std::uint32_t kind = kEventServer;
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
  // and starts its thread.
  void createSession(int socketHandle);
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
  // The sessions after a purge. Read it while holding lock(); the count includes
  // sessions that are still in admission.
  const std::vector<SessionEntry>& liveSessions();
  std::size_t liveSessionCount();
  // Calls `visit` for every session that has not ended, holding the lock; purges
  // nothing, so it is safe from any session's or data connection's thread.
  void forEachSession(const std::function<void(FtpSession&)>& visit);
  // The same with the session's whole entry (id, address, connect time), for readers
  // that show the sessions. Call purge() before, not inside: purging destroys sessions,
  // which must not happen under the lock.
  void forEachEntry(const std::function<void(const SessionEntry&)>& visit);

  // Appends an event (text cut to kMaxEventTextBytes); only the newest
  // kMaxStatusEvents are kept.
  void postStatusEvent(std::uint32_t kind, std::string text);
  // Every kept event with a sequence number above `lastSeen`, oldest first. A reader
  // passes the sequence of the last event it has, so it sees each event once.
  std::vector<StatusEvent> statusEventsAfter(std::uint64_t lastSeen);
  // Drops every kept event; the numbering goes on.
  void clearStatusEvents();

  CriticalSection& lock() { return lock_; }
  const ServerServices& services() const { return services_; }

 private:
  std::vector<std::shared_ptr<FtpSession>> takeEndedSessions();

  const ServerServices services_;
  CriticalSection lock_;
  std::uint32_t nextSessionId_ = 0;
  std::vector<SessionEntry> sessions_;
  std::deque<StatusEvent> statusEvents_;
  std::uint64_t lastEventSequence_ = 0;
};

}  // namespace vemo
