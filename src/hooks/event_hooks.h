// EventHooks: where the server's events go to the hook command and the webhook. The
// sessions (and the administrator's actions) post each event here as it happens; posting
// reads the settings, hands the event to the command's queue and the webhook's queue
// when their settings ask for it, and returns at once: it never waits for a command, the
// disk or a receiver, so a hook can neither delay a reply nor block a session.
#pragma once

#include <atomic>
#include <cstdint>

#include "hooks/hook_event.h"
#include "hooks/hook_runner.h"
#include "hooks/webhook_sender.h"

namespace vemo {

class ServerLog;
class SettingsStore;

class EventHooks {
 public:
  EventHooks(SettingsStore& settings, ServerLog& log);
  EventHooks(const EventHooks&) = delete;
  EventHooks& operator=(const EventHooks&) = delete;

  // At the server's start: with a webhook set, the events queued on disk before (in the
  // install folder) are delivered from now on.
  void start();
  // Hands `event` on (its time set now when it has none). Safe from any thread.
  void post(HookEvent event);

  // Events dropped because a queue was full (or the webhook's could not be written).
  std::uint64_t droppedCommands() const { return runner_.dropped(); }
  std::uint64_t droppedWebhooks() const { return sender_.dropped(); }
  std::uint64_t deliveredWebhooks() const { return sender_.delivered(); }

 private:
  bool startWebhook();

  SettingsStore& settings_;
  ServerLog& log_;
  std::atomic<bool> queueRefusalLogged_{false};  // said once, not at every event
  // The sender after the runner: it goes first, writing what it holds to disk.
  HookRunner runner_;
  WebhookSender sender_;
};

}  // namespace vemo
