// An event's facts as environment variables and as a JSON document.
#include "hooks/hook_event.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vemo {
namespace {

// Formats in UTC with a "Z" suffix, e.g. a time of 0 gives "1970-01-01T00:00:00Z". The 20
// characters and the terminator fit the 32-byte buffer.
std::string isoTime(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// An empty value leaves the variable out altogether rather than setting it empty. NUL bytes are
// removed because an environment entry ends at its first NUL, so "a\0b" becomes "ab".
void addVariable(std::vector<std::string>& out, const char* name, std::string value) {
  if (value.empty()) {
    return;
  }
  value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
  out.push_back(std::string(name) + "=" + value);
}

}  // namespace

// The 16 bytes become 32 lower-case hex digits, two per byte through "%02x", e.g. byte 0x0a gives
// "0a".
std::string newHookEventId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Never expected; a clock-based id still tells events apart on this server.
    const auto now = static_cast<unsigned long long>(std::time(nullptr));
    std::snprintf(reinterpret_cast<char*>(bytes), sizeof bytes, "%llx", now);
  }
  std::string id;
  char digit[3];
  for (const unsigned char byte : bytes) {
    std::snprintf(digit, sizeof digit, "%02x", byte);
    id += digit;
  }
  return id;
}

// Unset optional fields are passed as empty strings, which addVariable skips. So an event without
// a session has no VEMO_SESSION. VEMO_EVENT, VEMO_ID, VEMO_TIME and VEMO_RESULT are always
// non-empty here.
std::vector<std::string> hookEnvironment(const HookEvent& event, const std::string& id) {
  std::vector<std::string> out;
  addVariable(out, "VEMO_EVENT", hookEventName(event.kind));
  addVariable(out, "VEMO_ID", id);
  addVariable(out, "VEMO_TIME", isoTime(event.time));
  addVariable(out, "VEMO_SESSION", event.session ? std::to_string(*event.session) : "");
  addVariable(out, "VEMO_USER", event.user);
  addVariable(out, "VEMO_ADDRESS", event.address);
  addVariable(out, "VEMO_PATH", event.path);
  addVariable(out, "VEMO_VIRTUAL_PATH", event.virtualPath);
  addVariable(out, "VEMO_TARGET_PATH", event.targetPath);
  addVariable(out, "VEMO_TARGET_VIRTUAL_PATH", event.targetVirtualPath);
  addVariable(out, "VEMO_SIZE", event.size ? std::to_string(*event.size) : "");
  addVariable(out, "VEMO_RESULT", event.ok ? "ok" : "failed");
  // Code 0 means no reply answered the event, and it is left out like an empty value.
  addVariable(out, "VEMO_CODE", event.code == 0 ? "" : std::to_string(event.code));
  addVariable(out, "VEMO_REASON", event.reason);
  return out;
}

// "event", "id", "time" and "result" are always present. Every other key appears only when the
// event has a value for it.
std::string hookJson(const HookEvent& event, const std::string& id) {
  nlohmann::json document = {
      {"event", hookEventName(event.kind)},
      {"id", id},
      {"time", isoTime(event.time)},
      {"result", event.ok ? "ok" : "failed"},
  };
  const auto text = [&document](const char* name, const std::string& value) {
    if (!value.empty()) {
      document[name] = value;
    }
  };
  // session, size and code go in as JSON numbers, unlike the environment, where every value is
  // text.
  if (event.session) {
    document["session"] = *event.session;
  }
  text("user", event.user);
  text("address", event.address);
  text("path", event.path);
  text("virtual_path", event.virtualPath);
  text("target_path", event.targetPath);
  text("target_virtual_path", event.targetVirtualPath);
  if (event.size) {
    document["size"] = *event.size;
  }
  if (event.code != 0) {
    document["code"] = event.code;
  }
  text("reason", event.reason);
  // The -1 indent gives compact one-line output. The replace handler keeps dump() from throwing on
  // bad UTF-8, so a path with odd bytes still yields a document.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vemo
