// SessionRegistry: session roll and status events.
#include "ftp/session_registry.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "ftp/ftp_session.h"
#include "logs/transfer_log.h"
#include "platform/clock.h"

namespace vemo {
namespace {

constexpr auto kPurgePause = std::chrono::milliseconds(100);

}  // namespace

SessionRegistry::~SessionRegistry() {
  std::vector<std::shared_ptr<FtpSession>> running;
  {
    CriticalSectionLock guard(lock_);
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
  for (;;) {
    purge();
    {
      CriticalSectionLock guard(lock_);
      if (sessions_.empty()) {
        break;
      }
    }
    std::this_thread::sleep_for(kPurgePause);
  }
}

void SessionRegistry::createSession(int socketHandle) {
  std::shared_ptr<FtpSession> session;
  {
    CriticalSectionLock guard(lock_);
    services_.transferLog.append(kRecordConnection);
    if (nextSessionId_ == kRemovedSessionId) {
      nextSessionId_ = 0;  // after four billion sessions; the marker is never an id
    }
    const std::uint32_t id = nextSessionId_++;
    session = std::make_shared<FtpSession>(socketHandle, id, *this);
    SessionEntry entry;
    entry.sessionId = id;
    entry.session = session;
    entry.connectTime = wallClockSeconds();
    entry.peerAddress = session->controlSocket.remoteAddress();
    sessions_.push_back(std::move(entry));
  }
  // Started outside the lock: a session's stop takes its thread's control lock and then
  // this one (to mark itself), so this lock is never held while taking the other.
  if (!session->Start()) {
    // No thread will ever mark it; without this the entry would never be purged.
    markForRemoval(session->sessionId);
  }
}

void SessionRegistry::markForRemoval(std::uint32_t sessionId) {
  CriticalSectionLock guard(lock_);
  for (SessionEntry& entry : sessions_) {
    if (entry.sessionId == sessionId) {
      entry.sessionId = kRemovedSessionId;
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
  CriticalSectionLock guard(lock_);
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
  CriticalSectionLock guard(lock_);
  for (const SessionEntry& entry : sessions_) {
    if (entry.sessionId == sessionId) {
      return entry.session;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<FtpSession>> SessionRegistry::takeEndedSessions() {
  std::vector<std::shared_ptr<FtpSession>> ended;
  CriticalSectionLock guard(lock_);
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

const std::vector<SessionEntry>& SessionRegistry::liveSessions() {
  purge();
  return sessions_;
}

std::size_t SessionRegistry::liveSessionCount() {
  purge();
  CriticalSectionLock guard(lock_);
  return sessions_.size();
}

void SessionRegistry::forEachSession(const std::function<void(FtpSession&)>& visit) {
  CriticalSectionLock guard(lock_);
  for (const SessionEntry& entry : sessions_) {
    if (entry.sessionId != kRemovedSessionId && entry.session) {
      visit(*entry.session);
    }
  }
}

void SessionRegistry::forEachEntry(const std::function<void(const SessionEntry&)>& visit) {
  CriticalSectionLock guard(lock_);
  for (const SessionEntry& entry : sessions_) {
    if (entry.sessionId != kRemovedSessionId && entry.session) {
      visit(entry);
    }
  }
}

void SessionRegistry::postStatusEvent(std::uint32_t kind, std::string text) {
  if (text.size() > kMaxEventTextBytes) {
    text.resize(kMaxEventTextBytes);
  }
  CriticalSectionLock guard(lock_);
  StatusEvent event;
  event.sequence = ++lastEventSequence_;
  event.kind = kind;
  event.text = std::move(text);
  statusEvents_.push_back(std::move(event));
  while (statusEvents_.size() > kMaxStatusEvents) {
    statusEvents_.pop_front();
  }
}

std::vector<StatusEvent> SessionRegistry::statusEventsAfter(std::uint64_t lastSeen) {
  CriticalSectionLock guard(lock_);
  const auto first =
      std::find_if(statusEvents_.begin(), statusEvents_.end(),
                   [lastSeen](const StatusEvent& e) { return e.sequence > lastSeen; });
  return {first, statusEvents_.end()};
}

void SessionRegistry::clearStatusEvents() {
  CriticalSectionLock guard(lock_);
  statusEvents_.clear();
}

}  // namespace vemo
