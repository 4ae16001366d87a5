// WebhookSender: posts each event's JSON document to the webhook's address, signed, one at
// a time in the order the events were queued (over the whole server, so also per session).
// A session hands the document over in memory and never waits; the writer thread puts it
// in the queue on disk (WebhookQueue), the sender thread posts the oldest one with libcurl
// and removes it only once the receiver has answered 2xx, retrying with a growing pause
// (0.25 s, doubling, at most a minute) until it does. Both queues are bounded; an event
// that finds one full is dropped, counted and logged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hooks/webhook_queue.h"

namespace vemo {

class ServerLog;
class SettingsStore;

// Events waiting in memory for the writer, and on disk for the receiver, beyond these
// many are dropped.
inline constexpr std::size_t kWebhookInboxMost = 1000;
inline constexpr std::size_t kWebhookQueueMost = 10000;

class WebhookSender {
 public:
  WebhookSender(SettingsStore& settings, ServerLog& log);
  // Writes what is still in memory to the queue on disk, then stops (a delivery under way
  // is given up; its event stays queued).
  ~WebhookSender();
  WebhookSender(const WebhookSender&) = delete;
  WebhookSender& operator=(const WebhookSender&) = delete;

  // Opens the queue in `folder` and starts the threads, once; the events queued there
  // before are delivered first. False when the folder cannot be used.
  bool start(const std::string& folder);
  // Hands `body` over for delivery (start() first). Never waits for the disk or the
  // receiver. False when it is dropped.
  bool post(std::string body);

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::uint64_t delivered() const { return delivered_.load(std::memory_order_relaxed); }

 private:
  void writeQueued();
  void deliverQueued();
  // One attempt: the HTTP status, or 0 with `failure` set when there was no answer.
  long postOnce(const std::string& body, std::string& failure);
  void drop(const std::string& why);

  SettingsStore& settings_;
  ServerLog& log_;
  WebhookQueue queue_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> delivered_{0};
  std::mutex lock_;  // guards everything below; a leaf (only start() opens the folder under
                     // it, once; no network call is made under it)
  std::condition_variable inboxReady_;
  std::condition_variable lineReady_;
  std::deque<std::string> inbox_;   // handed over, not yet on disk
  std::deque<std::uint64_t> line_;  // on disk, not yet delivered, oldest first
  bool started_ = false;
  bool closing_ = false;  // the writer writes what it holds and ends
  std::thread writer_;
  std::thread sender_;
};

}  // namespace vemo
