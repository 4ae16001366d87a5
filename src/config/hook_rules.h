// The event hooks' settings as values: the command's argument list (a JSON array of
// strings), the lists of events, the webhook's address. The settings' rules and the hooks
// themselves read them here, so both agree on what a value means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_store.h"

namespace vemo {

// What happened, as hooks and webhooks name it.
enum class HookEventKind : std::uint8_t {
  kUpload,
  kDownload,
  kDelete,
  kRename,
  kMakeFolder,
  kRemoveFolder,
  kLogin,
  kLoginFailed,
  kBan,
};
inline constexpr int kHookEventKinds = 9;

// "upload", "download", "delete", "rename", "mkdir", "rmdir", "login", "login_failed", "ban".
const char* hookEventName(HookEventKind kind);

// A set of event kinds, one bit each.
using HookEventMask = std::uint32_t;
inline constexpr HookEventMask kAllHookEvents = (1u << kHookEventKinds) - 1;
inline constexpr HookEventMask hookEventBit(HookEventKind kind) {
  return 1u << static_cast<unsigned>(kind);
}

// "*" (every event) or event names separated by commas (blanks around them ignored), such
// as "upload, delete". Empty: no event. Nothing when a name is unknown (`problem` says).
std::optional<HookEventMask> parseHookEvents(std::string_view text, std::string* problem);

// The command as a JSON array of strings, the program first (an absolute path; no shell
// is involved, so no quoting rule but JSON's): ["/usr/local/bin/on-event", "--verbose"].
// Empty text: no command, an empty list. Nothing when the text is not such an array, or
// an argument holds a NUL byte (`problem` says).
std::optional<std::vector<std::string>> parseHookCommand(std::string_view text,
                                                         std::string* problem);

// The limits of HookTimeout (seconds) and HookConcurrency (commands at once).
inline constexpr int kHookTimeoutLeast = 1;
inline constexpr int kHookTimeoutMost = 3600;
inline constexpr int kHookConcurrencyLeast = 1;
inline constexpr int kHookConcurrencyMost = 64;

// Why `record` cannot be one of the hooks' settings; empty when it can, or when it names
// another setting.
std::string hookSettingProblem(const Setting& record);

}  // namespace vemo
