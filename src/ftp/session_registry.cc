// SessionRegistry: session roll and status events.
#include "ftp/session_registry.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "accounts/account_list.h"
#include "ftp/ftp_session.h"
#include "logs/escaped_text.h"
#include "logs/transfer_log.h"
#include "platform/clock.h"
#include "store/store.h"

namespace vemo {
namespace {}  // namespace

SessionRegistry::~SessionRegistry() {
  std::vector<std::shared_ptr<FtpSession>> running;
  {
    std::lock_guard guard(lock_);
    for (const SessionEntry& entry : sessions_) {
      if (entry.sessionId != kRemovedSessionId) {
        running.push_back(entry.session);
      }
    }
  }
  // Never wait for a session while holding the lock: its thread takes it to mark itself.
  for (const auto& session : running) {
    session->Stop();
  }
  running.clear();
  // A stopped session has marked itself; one that was still in its start is marked by
  // its own thread as it ends. Wait for each mark, then let the sessions go.
  for (;;) {
    purge();
    std::unique_lock guard(lock_);
    if (sessions_.empty()) {
      break;
    }
    marked_.wait(guard, [this] {
      return std::any_of(sessions_.begin(), sessions_.end(), [](const SessionEntry& entry) {
        return entry.sessionId == kRemovedSessionId;
      });
    });
  }
}

void SessionRegistry::createSession(Socket socket, bool implicitTls, bool viaBalancer) {
  std::shared_ptr<FtpSession> session;
  {
    std::lock_guard guard(lock_);
    if (!viaBalancer) {
      services_.store.record(storeRecordNow(kRecordConnection), {});
    }
    if (nextSessionId_ == kRemovedSessionId) {
      nextSessionId_ = 0;  // after four billion sessions; the marker is never an id
    }
    const std::uint32_t id = nextSessionId_++;
    session = std::make_shared<FtpSession>(std::move(socket), id, *this, implicitTls, viaBalancer);
    SessionEntry entry;
    entry.sessionId = id;
    entry.session = session;
    entry.connectTime = wallClockSeconds();
    if (!viaBalancer) {
      entry.peerAddress = session->remoteAddress();
    }
    sessions_.push_back(std::move(entry));
  }
  // Started outside the lock: a session's stop takes its thread's control lock and then
  // this one (to mark itself), so this lock is never held while taking the other.
  if (!session->Start()) {
    // No thread will ever mark it; without this the entry would never be purged.
    markForRemoval(session->id());
  }
}

bool SessionRegistry::admitBalancedClient(std::uint32_t sessionId, const std::string& client) {
  if (services_.accounts.isBanned(client)) {
    return false;
  }
  std::lock_guard guard(lock_);
  for (SessionEntry& entry : sessions_) {
    if (entry.sessionId == sessionId) {
      services_.store.record(storeRecordNow(kRecordConnection), {});
      entry.peerAddress = client;
      return true;
    }
  }
  return false;
}

void SessionRegistry::markForRemoval(std::uint32_t sessionId) {
  std::lock_guard guard(lock_);
  for (SessionEntry& entry : sessions_) {
    if (entry.sessionId == sessionId) {
      entry.sessionId = kRemovedSessionId;
      marked_.notify_all();
      return;
    }
  }
}

void SessionRegistry::disconnectSession(std::uint32_t sessionId) {
  std::shared_ptr<FtpSession> session = sessionById(sessionId);
  if (session) {
    session->Stop();
  }
}

std::string SessionRegistry::peerAddressOf(std::uint32_t sessionId) {
  std::lock_guard guard(lock_);
  for (const SessionEntry& entry : sessions_) {
    if (entry.sessionId == sessionId) {
      return entry.peerAddress;
    }
  }
  return {};
}

std::shared_ptr<FtpSession> SessionRegistry::sessionById(std::uint32_t sessionId) {
  if (sessionId == kRemovedSessionId) {
    return nullptr;
  }
  std::lock_guard guard(lock_);
  for (const SessionEntry& entry : sessions_) {
    if (entry.sessionId == sessionId) {
      return entry.session;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<FtpSession>> SessionRegistry::takeEndedSessions() {
  std::vector<std::shared_ptr<FtpSession>> ended;
  std::lock_guard guard(lock_);
  for (SessionEntry& entry : sessions_) {
    if (entry.sessionId == kRemovedSessionId) {
      ended.push_back(std::move(entry.session));
    }
  }
  std::erase_if(sessions_,
                [](const SessionEntry& entry) { return entry.sessionId == kRemovedSessionId; });
  return ended;
}

void SessionRegistry::purge() {
  // The sessions are destroyed here, outside the lock: destroying one joins its
  // (already ended) thread.
  std::vector<std::shared_ptr<FtpSession>> ended = takeEndedSessions();
  ended.clear();
}

std::vector<SessionEntry> SessionRegistry::sessionEntries() {
  purge();
  std::lock_guard guard(lock_);
  return sessions_;
}

std::size_t SessionRegistry::liveSessionCount() {
  purge();
  std::lock_guard guard(lock_);
  return sessions_.size();
}

void SessionRegistry::withSessions(const std::function<void(std::span<FtpSession* const>)>& visit) {
  std::vector<FtpSession*> live;
  std::lock_guard guard(lock_);
  live.reserve(sessions_.size());
  for (const SessionEntry& entry : sessions_) {
    if (entry.sessionId != kRemovedSessionId && entry.session) {
      live.push_back(entry.session.get());
    }
  }
  visit(live);
}

void SessionRegistry::forEachSession(const std::function<void(FtpSession&)>& visit) {
  withSessions([&visit](std::span<FtpSession* const> sessions) {
    for (FtpSession* session : sessions) {
      visit(*session);
    }
  });
}

void SessionRegistry::postStatusEvent(StatusEventKind kind, std::string text) {
  // Command texts and reply lines come from outside: one event stays one line.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; })) {
    text = escapedText(text);
  }
  if (text.size() > kMaxEventTextBytes) {
    text.resize(kMaxEventTextBytes);
  }
  std::lock_guard guard(eventsLock_);
  StatusEvent event;
  event.sequence = ++lastEventSequence_;
  event.kind = kind;
  event.text = std::move(text);
  statusEvents_.push_back(std::move(event));
  while (statusEvents_.size() > kMaxStatusEvents) {
    statusEvents_.pop_front();
  }
  eventPosted_.notify_all();
}

std::vector<StatusEvent> SessionRegistry::statusEventsAfter(std::uint64_t lastSeen) {
  std::lock_guard guard(eventsLock_);
  const auto first =
      std::find_if(statusEvents_.begin(), statusEvents_.end(),
                   [lastSeen](const StatusEvent& e) { return e.sequence > lastSeen; });
  return {first, statusEvents_.end()};
}

std::vector<StatusEvent> SessionRegistry::waitForStatusEventsAfter(
    std::uint64_t lastSeen, std::chrono::milliseconds timeout) {
  std::unique_lock guard(eventsLock_);
  eventPosted_.wait_for(guard, timeout, [&] { return lastEventSequence_ > lastSeen; });
  const auto first =
      std::find_if(statusEvents_.begin(), statusEvents_.end(),
                   [lastSeen](const StatusEvent& e) { return e.sequence > lastSeen; });
  return {first, statusEvents_.end()};
}

void SessionRegistry::clearStatusEvents() {
  std::lock_guard guard(eventsLock_);
  statusEvents_.clear();
}

}  // namespace vemo
