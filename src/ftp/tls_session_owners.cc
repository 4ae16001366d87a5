// TlsSessionOwners: the bounded table of session tokens and their logins.
#include "ftp/tls_session_owners.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "platform/clock.h"

namespace vemo {

// A capacity of 0 becomes 1, so bindLocked always has an entry to evict when the table is full; an
// empty clock falls back to monotonicMilliseconds.
TlsSessionOwners::TlsSessionOwners(std::size_t capacity, std::uint64_t lifetimeMs,
                                   std::function<std::uint64_t()> clock)
    : capacity_(capacity > 0 ? capacity : 1),
      lifetimeMs_(lifetimeMs),
      clock_(clock ? std::move(clock) : std::function<std::uint64_t()>(&monotonicMilliseconds)) {}

void TlsSessionOwners::open(const std::string& token, const std::string& address) {
  if (token.empty()) {
    return;
  }
  std::lock_guard guard(lock_);
  // An existing pending entry is overwritten only while the set has room; a token that is not
  // recorded makes owns() answer false at once instead of waiting.
  if (pending_.size() < kPendingCapacity) {
    pending_[token] = address;  // when full, siblings of this one simply do not wait
  }
}

void TlsSessionOwners::close(const std::string& token) {
  {
    std::lock_guard guard(lock_);
    // Waiters are woken only when a pending token really left; they then find no pending entry and
    // return false.
    if (pending_.erase(token) == 0) {
      return;
    }
  }
  changed_.notify_all();
}

void TlsSessionOwners::bind(const std::vector<std::string>& tokens, const std::string& account,
                            const std::string& address) {
  const std::uint64_t now = clock_();
  {
    std::lock_guard guard(lock_);
    dropExpiredLocked(now);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!tokens[i].empty()) {
        // Only the first token replaces an existing owner. Each token leaves the pending set after
        // it is bound, so a waiter in owns() finds it in owners_ when it wakes.
        bindLocked(tokens[i], account, address, i == 0, now);
        pending_.erase(tokens[i]);
      }
    }
  }
  changed_.notify_all();
}

void TlsSessionOwners::bindLocked(const std::string& token, const std::string& account,
                                  const std::string& address, bool replace, std::uint64_t now) {
  const auto found = owners_.find(token);
  if (found != owners_.end()) {
    Owner& owner = found->second;
    // A non-replacing bind by the same account and address still renews the expiry and moves the
    // token to the back.
    if (!replace && (owner.account != account || owner.address != address)) {
      return;  // a resumed session stays with the login that bound it first
    }
    owner.account = account;
    owner.address = address;
    owner.expiresAt = now + lifetimeMs_;
    // splice moves the list node without invalidating `place`, and keeps order_ sorted by bind
    // time, which dropExpiredLocked relies on.
    order_.splice(order_.end(), order_, owner.place);
    return;
  }
  // Evicts the least recently bound token from both containers, keeping them the same size.
  if (owners_.size() >= capacity_) {
    owners_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(token);
  owners_.emplace(token, Owner{account, address, now + lifetimeMs_, std::prev(order_.end())});
}

void TlsSessionOwners::dropExpiredLocked(std::uint64_t now) {
  // Entries expire in the order they were bound (every bind gives the same lifetime), so
  // the expired ones are all at the front.
  while (!order_.empty()) {
    const auto found = owners_.find(order_.front());
    if (found != owners_.end() && found->second.expiresAt > now) {
      break;
    }
    if (found != owners_.end()) {
      owners_.erase(found);
    }
    order_.pop_front();
  }
}

bool TlsSessionOwners::owns(const std::string& token, const std::string& account,
                            const std::string& address, int waitMs,
                            const std::function<bool()>& keepGoing) {
  if (token.empty() || account.empty()) {
    return false;
  }
  constexpr int kSliceMs = 100;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  std::unique_lock guard(lock_);
  for (;;) {
    const auto found = owners_.find(token);
    if (found != owners_.end()) {
      // Expiry is checked here too, so an expired entry that was not dropped yet answers false
      // without waiting.
      return found->second.expiresAt > clock_() && found->second.account == account &&
             found->second.address == address;
    }
    const auto pending = pending_.find(token);
    // Example: waitMs 250 with the token pending from the same address gives waits of 100, 100 and
    // 50 ms, unless bind or close wakes it earlier.
    if (pending == pending_.end() || pending->second != address ||
        std::chrono::steady_clock::now() >= deadline || (keepGoing && !keepGoing())) {
      return false;
    }
    changed_.wait_until(guard, std::min(deadline, std::chrono::steady_clock::now() +
                                                      std::chrono::milliseconds(kSliceMs)));
  }
}

std::size_t TlsSessionOwners::size() {
  std::lock_guard guard(lock_);
  // Expired entries are dropped first, so the count holds only live bindings.
  dropExpiredLocked(clock_());
  return owners_.size();
}

}  // namespace vemo
