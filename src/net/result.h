// The one way the network library reports a failure: a Status holding the errno that the
// failing call left, taken right after that call (never read later, when another call may
// have changed it), or a Result<T> holding either a value or such a Status. A failure that
// has no errno of its own (a TLS protocol error, a handshake that took too long) carries
// the errno that comes closest and a text that says more.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace vemo::net {

class Status {
 public:
  // Success.
  Status() = default;

  // A failure with `error` (an errno value; 0 is taken as EIO, so a failure never looks
  // like a success) and optionally a text that message() gives instead of the system's.
  static Status failure(int error, std::string detail = {}) {
    return Status(error != 0 ? error : EIO, std::move(detail));
  }
  // The failure the last system call reported: call it right after that call.
  static Status lastError() { return failure(errno); }

  bool ok() const { return error_ == 0; }
  // The errno of the failure; 0 for success.
  int error() const { return error_; }
  // What went wrong, for logs and replies: the detail text, or the system's text for the
  // error; empty for success.
  std::string message() const;
  // Nothing moved within the time a socket or a wait allowed (EAGAIN: what a receive or
  // send reports when its time limit runs out, and what a wait that runs out reports).
  bool timedOut() const { return error_ == EAGAIN || error_ == EWOULDBLOCK; }

 private:
  Status(int error, std::string detail) : error_(error), detail_(std::move(detail)) {}

  int error_ = 0;
  std::string detail_;
};

// A value, or the Status of the failure that kept it from being made.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  // A failure; a success Status here would carry no value, so it counts as EIO.
  Result(Status failure)  // NOLINT: so does a failure
      : status_(failure.ok() ? Status::failure(EIO) : std::move(failure)) {}

  bool ok() const { return status_.ok(); }
  // The value; of a failed Result, a default-made T.
  const T& value() const& { return value_; }
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }
  T valueOr(T fallback) const { return ok() ? value_ : std::move(fallback); }
  const T& operator*() const { return value_; }
  T& operator*() { return value_; }
  const T* operator->() const { return &value_; }
  T* operator->() { return &value_; }

  const Status& status() const { return status_; }
  int error() const { return status_.error(); }
  std::string message() const { return status_.message(); }

 private:
  T value_{};
  Status status_;
};

}  // namespace vemo::net
