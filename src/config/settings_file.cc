// Reading and writing the settings file text, byte for byte.
#include "config/settings_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/file_util.h"

namespace vemo {
namespace {

constexpr std::string_view kHeader = "# TSettings v2\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
// The settings file may hold the accounts key: it is readable by its owner only.
constexpr mode_t kSettingsFileMode = 0600;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Decimal as C's atoi reads it: leading white space, a sign, digits up to the first
// non-digit; no digits gives 0. Values beyond 32 bits are clamped.
std::int32_t leadingInteger(std::string_view text) {
  size_t i = 0;
  // The C locale's white space, whatever locale the process runs in.
  while (i < text.size() &&
         std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), kLimit);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// The quoted value that starts just after the opening quote at `i`. A missing closing
// quote ends the value at the end of the line.
std::string quotedValue(std::string_view line, size_t i) {
  std::string value;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      break;
    }
    if (c == '\\' && i + 1 < line.size()) {
      const char next = line[i + 1];
      if (next == 'r' || next == 'n' || next == '"') {
        value += next == 'r' ? '\r' : next == 'n' ? '\n' : '"';
        i += 2;
        continue;
      }
    }
    value += c;
    ++i;
  }
  return value;
}

void parseLine(std::vector<Setting>& records, std::string_view line) {
  size_t i = 0;
  while (i < line.size() && !isBlank(line[i])) {
    ++i;
  }
  const std::string name(line.substr(0, i));
  while (i < line.size() && isBlank(line[i])) {
    ++i;
  }
  if (name.empty() || i >= line.size() || line[i] != '=') {
    return;
  }
  ++i;
  while (i < line.size() && isBlank(line[i])) {
    ++i;
  }
  if (i < line.size() && line[i] == '"') {
    setStringIn(records, name, quotedValue(line, i + 1), true);
    return;
  }
  const std::string_view value = line.substr(i);
  if (value == "Yes" || value == "No") {
    setBoolIn(records, name, value == "Yes", true);
  } else {
    setIntIn(records, name, leadingInteger(value), true);
  }
}

void appendEscaped(std::string& out, const std::string& value) {
  for (const char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

void ParseSettingsText(SettingsStore& store, const std::string& text) {
  // The text ends at its first NUL byte, as a C string would.
  const std::string_view whole = std::string_view(text).substr(0, text.find('\0'));
  if (whole.substr(0, kHeader.size()) != kHeader) {
    return;
  }
  store.update([whole](std::vector<Setting>& records) {
    size_t start = kHeader.size();
    // A last line without its CR LF is not read.
    for (size_t end = whole.find(kLineEnd, start); end != std::string_view::npos;
         end = whole.find(kLineEnd, start)) {
      parseLine(records, whole.substr(start, end - start));
      start = end + kLineEnd.size();
    }
  });
}

std::string FormatSettingsText(SettingsStore& store) {
  std::string out(kHeader);
  for (const Setting& record : store.Snapshot()) {
    if (!record.persistent) {
      continue;
    }
    out += record.name;
    out += " = ";
    switch (record.kind) {
      case SettingKind::kInt:
        out += std::to_string(record.intValue);
        break;
      case SettingKind::kBool:
        out += record.boolValue ? "Yes" : "No";
        break;
      case SettingKind::kString:
        out += '"';
        appendEscaped(out, record.stringValue);
        out += '"';
        break;
    }
    out += kLineEnd;
  }
  return out;
}

void loadSettingsFile(SettingsStore& store, const std::string& path) {
  ParseSettingsText(store, readFileFrom(path, 0));
}

bool saveSettingsFile(SettingsStore& store, const std::string& path) {
  return replaceFileAtomically(path, FormatSettingsText(store), kSettingsFileMode);
}

}  // namespace vemo
