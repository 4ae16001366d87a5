// HookEvent: one thing that happened on the server, as the event hooks hand it on: to a
// command as environment variables, to a webhook as a JSON document.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "config/hook_rules.h"

namespace vemo {

struct HookEvent {
  HookEventKind kind = HookEventKind::kLogin;
  std::optional<std::uint32_t> session;  // none: no session (an administrator's ban)
  std::string user;
  std::string address;
  std::string path;         // on disk
  std::string virtualPath;  // as the client sees it
  // A rename's new name.
  std::string targetPath;
  std::string targetVirtualPath;
  std::optional<std::uint64_t> size;  // bytes moved by a transfer
  bool ok = true;                     // "ok" or "failed"
  int code = 0;                       // the reply that answered it (0: none)
  std::string reason;                 // a ban: "auto-ban" or "administrator"
  std::time_t time = 0;
};

// A new random id for an event (32 hex digits): receivers tell a delivery that came again
// from a new event by it.
std::string newHookEventId();

// VEMO_EVENT, VEMO_ID, VEMO_TIME, VEMO_SESSION, VEMO_USER, VEMO_ADDRESS, VEMO_PATH,
// VEMO_VIRTUAL_PATH, VEMO_TARGET_PATH, VEMO_TARGET_VIRTUAL_PATH, VEMO_SIZE, VEMO_RESULT,
// VEMO_CODE, VEMO_REASON: "NAME=value" each (empty ones left out; NUL bytes dropped).
std::vector<std::string> hookEnvironment(const HookEvent& event, const std::string& id);

// The webhook's JSON document: the same facts under lower-case names ("event", "id",
// "time", "session", "user", "address", "path", "virtual_path", "target_path",
// "target_virtual_path", "size", "result", "code", "reason"). Bytes that are not UTF-8
// become U+FFFD.
std::string hookJson(const HookEvent& event, const std::string& id);

}  // namespace vemo
