// Events to the hook command and the webhook, as the settings ask.
#include "hooks/event_hooks.h"

#include <algorithm>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/server_log.h"
#include "platform/install_files.h"

namespace vemo {
namespace {

// Parses the event list setting afresh at every call, so an edited list applies from the next
// event on. A list that does not parse counts as asking for no event.
bool wanted(SettingsStore& settings, const char* name, HookEventKind kind) {
  const std::optional<HookEventMask> events = parseHookEvents(settings.GetString(name), nullptr);
  return events && (*events & hookEventBit(kind)) != 0;
}

}  // namespace

// The runner makes its wake pipe here. The sender only keeps the settings and the log, so no
// webhook thread exists until start() or a posted event starts one.
EventHooks::EventHooks(SettingsStore& settings, ServerLog& log)
    : settings_(settings), log_(log), runner_(log), sender_(settings, log) {}

// With no URL at this point, the webhook can still start later: post() calls startWebhook() once a
// URL is set and an event asks for the webhook.
void EventHooks::start() {
  if (!settings_.GetString(kSettingWebhookUrl).empty()) {
    startWebhook();
  }
}

// An empty install path passes an empty folder, which the sender's start() refuses. Once the
// sender has started, start() returns true at once, so calling this for every event costs only a
// lock.
bool EventHooks::startWebhook() {
  const std::string install = settings_.GetString(kSettingInstallPath);
  if (sender_.start(install.empty() ? "" : install + kWebhookQueueFolderName)) {
    return true;
  }
  // exchange() lets just the first failure log the refusal, even when several threads fail at
  // once.
  if (!queueRefusalLogged_.exchange(true)) {
    log_.append("# Webhook: its queue cannot be kept in \"" + install + kWebhookQueueFolderName +
                "\"; no event is posted " + logTimestamp() + "\r\n");
  }
  return false;
}

void EventHooks::post(HookEvent event) {
  if (event.time == 0) {
    event.time = std::time(nullptr);
  }
  const std::string command = settings_.GetString(kSettingHookCommand);
  const bool toCommand = !command.empty() && wanted(settings_, kSettingHookEvents, event.kind);
  const bool toWebhook = !settings_.GetString(kSettingWebhookUrl).empty() &&
                         wanted(settings_, kSettingWebhookEvents, event.kind);
  if (!toCommand && !toWebhook) {
    return;
  }
  // One id serves both the command and the webhook, so a receiver and the command's log can be
  // matched for the same event.
  const std::string id = newHookEventId();
  if (toWebhook && startWebhook()) {
    sender_.post(hookJson(event, id));
  }
  if (toCommand) {
    std::optional<std::vector<std::string>> argv = parseHookCommand(command, nullptr);
    if (argv && !argv->empty()) {
      // The settings are clamped into their bounds and read in seconds. The job takes
      // milliseconds, e.g. a setting of 30 gives 30000.
      const int timeout =
          std::clamp(settings_.GetInt(kSettingHookTimeout), kHookTimeoutLeast, kHookTimeoutMost);
      const int concurrency = std::clamp(settings_.GetInt(kSettingHookConcurrency),
                                         kHookConcurrencyLeast, kHookConcurrencyMost);
      runner_.post({std::move(*argv), std::move(event), id, timeout * 1000}, concurrency);
    }
  }
}

}  // namespace vemo
