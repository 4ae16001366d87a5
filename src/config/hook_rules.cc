// The hooks' settings as values, and the rules those values keep.
#include "config/hook_rules.h"

#include <array>
#include <nlohmann/json.hpp>

#include "config/settings_names.h"

namespace vemo {
namespace {

// Names are in HookEventKind order. Position i is bit i of a HookEventMask, so hookEventName and
// parseHookEvents agree on each name and bit.
constexpr std::array<const char*, kHookEventKinds> kEventNames = {
    "upload", "download", "delete", "rename", "mkdir", "rmdir", "login", "login_failed", "ban"};

// Arguments beyond this many, or longer than this, are a mistake rather than a command.
constexpr std::size_t kMostArguments = 64;
// This limit applies to each argument separately, not to the whole command.
constexpr std::size_t kMostArgumentBytes = 4096;
// An address longer than this is not one a server would post to.
constexpr std::size_t kMostUrlBytes = 2048;

// Only spaces and tabs are stripped, at both ends. For example, "  upload\t" becomes "upload".
// Other blanks, such as a line feed, stay.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Empty means the webhook is off, which is accepted. Otherwise the checks run in order (scheme,
// length, bytes) and the first one that fails gives the message.
std::string urlProblem(const std::string& url) {
  if (url.empty()) {
    return "";
  }
  const bool http = url.rfind("http://", 0) == 0 && url.size() > 7;
  const bool https = url.rfind("https://", 0) == 0 && url.size() > 8;
  if (!http && !https) {
    return "WebhookUrl must be empty (off) or an http:// or https:// address";
  }
  if (url.size() > kMostUrlBytes) {
    return "WebhookUrl must not be longer than " + std::to_string(kMostUrlBytes) + " bytes";
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      return "WebhookUrl must not hold blanks or control bytes";
    }
  }
  return "";
}

// Both bounds are inclusive. unit is appended as given, so it carries its own leading space. For
// example, HookTimeout 0 gives "HookTimeout must be from 1 to 3600 seconds, not 0".
std::string rangeProblem(const Setting& record, int least, int most, const char* unit) {
  if (record.intValue < least || record.intValue > most) {
    return record.name + " must be from " + std::to_string(least) + " to " + std::to_string(most) +
           unit + ", not " + std::to_string(record.intValue);
  }
  return "";
}

}  // namespace

// Indexes kEventNames directly by the enumerator's value.
const char* hookEventName(HookEventKind kind) {
  return kEventNames[static_cast<std::size_t>(kind)];
}

// "*" counts only when it is the whole trimmed text, so "*,upload" fails on the name "*".
// Otherwise the text is split at commas and each trimmed name sets its bit. For example, "upload,
// delete" gives bits 0 and 2, that is 5. Repeated names change nothing, and empty or blank text
// gives 0.
std::optional<HookEventMask> parseHookEvents(std::string_view text, std::string* problem) {
  if (trimmed(text) == "*") {
    return kAllHookEvents;
  }
  HookEventMask mask = 0;
  while (!trimmed(text).empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view name = trimmed(text.substr(0, comma));
    // With no comma left, the rest becomes empty and the loop ends after this name.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (name.empty()) {
      continue;  // "upload,,delete" or a trailing comma
    }
    bool known = false;
    for (std::size_t i = 0; i < kEventNames.size(); ++i) {
      if (name == kEventNames[i]) {
        // Names match exactly and are case sensitive.
        mask |= 1u << i;
        known = true;
      }
    }
    if (!known) {
      // The message shows at most 64 bytes of the unknown name.
      if (problem != nullptr) {
        *problem = "\"" + std::string(name.substr(0, 64)) +
                   "\" is no event (the events: \"*\" for all, or upload, download, delete, "
                   "rename, mkdir, rmdir, login, login_failed, ban, separated by commas)";
      }
      return std::nullopt;
    }
  }
  return mask;
}

// Blank text returns an empty list, meaning no command. Otherwise the text must be a non-empty
// JSON array of at most 64 strings. Each string must be free of NUL bytes and at most 4096 bytes
// long, and the first must start with '/'.
std::optional<std::vector<std::string>> parseHookCommand(std::string_view text,
                                                         std::string* problem) {
  std::vector<std::string> argv;
  if (trimmed(text).empty()) {
    return argv;
  }
  // Records the reason when the caller asked for one. The std::nullopt it returns converts to the
  // empty optional of the function's result type.
  const auto fail = [problem](const std::string& why) {
    if (problem != nullptr) {
      *problem = why;
    }
    return std::nullopt;
  };
  // Parsing with exceptions turned off returns a discarded value on bad JSON, which the next check
  // catches.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.empty()) {
    return fail(
        "it must be a JSON array of strings, the program first, such as "
        "[\"/usr/local/bin/on-event\", \"--verbose\"]");
  }
  if (parsed.size() > kMostArguments) {
    return fail("it must not have more than " + std::to_string(kMostArguments) + " arguments");
  }
  for (const nlohmann::json& item : parsed) {
    if (!item.is_string()) {
      return fail("every argument must be a string");
    }
    std::string argument = item.get<std::string>();
    if (argument.find('\0') != std::string::npos || argument.size() > kMostArgumentBytes) {
      return fail("an argument must hold no NUL byte and at most " +
                  std::to_string(kMostArgumentBytes) + " bytes");
    }
    argv.push_back(std::move(argument));
  }
  // argv is not empty here, because an empty array was refused above.
  if (argv.front().empty() || argv.front().front() != '/') {
    return fail("its program must be an absolute path (no shell looks it up)");
  }
  return argv;
}

// Each branch needs both the setting's name and the expected kind. A record with the right name
// but a different kind gets "" here. Names outside the hooks also get "".
std::string hookSettingProblem(const Setting& record) {
  std::string problem;
  if (record.name == kSettingHookCommand && record.kind == SettingKind::kString &&
      !parseHookCommand(record.stringValue, &problem)) {
    return "HookCommand must be empty (off) or a command: " + problem;
  }
  if ((record.name == kSettingHookEvents || record.name == kSettingWebhookEvents) &&
      record.kind == SettingKind::kString && !parseHookEvents(record.stringValue, &problem)) {
    return record.name + ": " + problem;
  }
  if (record.name == kSettingWebhookUrl && record.kind == SettingKind::kString) {
    return urlProblem(record.stringValue);
  }
  if (record.name == kSettingHookTimeout && record.kind == SettingKind::kInt) {
    return rangeProblem(record, kHookTimeoutLeast, kHookTimeoutMost, " seconds");
  }
  if (record.name == kSettingHookConcurrency && record.kind == SettingKind::kInt) {
    return rangeProblem(record, kHookConcurrencyLeast, kHookConcurrencyMost, "");
  }
  return "";
}

}  // namespace vemo
