// Reading and writing the settings file text, byte for byte.
#include "config/settings_file.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string_view>

#include "platform/file_util.h"

namespace vemo {
namespace {

constexpr std::string_view kHeader = "# TSettings v2\r\n\r\n";
constexpr std::string_view kHeaderLine = "# TSettings v2";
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
// quote ends the value at the end of the line. The writer has no escape for a backslash,
// so a value that ends in one is written as `...\"`: a line that ends in `\"` without a
// closing quote before it is that value, its last backslash kept and the quote closing it.
std::string quotedValue(std::string_view line, size_t i) {
  std::string value;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      return value;
    }
    if (c == '\\' && i + 2 == line.size() && line[i + 1] == '"') {
      value += c;
      return value;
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

// A value ends at its first NUL, as in the accounts image: a NUL written into the file
// would make the whole file unreadable at the next start, and every setting would be lost.
void appendEscaped(std::string& out, const std::string& value) {
  for (const char c : std::string_view(value).substr(0, value.find('\0'))) {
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

// The length of the header ("# TSettings v2" and an empty line, each ended by CR LF or
// LF) at the start of `text`; 0 when it is not there.
size_t headerLength(std::string_view text) {
  if (text.substr(0, kHeaderLine.size()) != kHeaderLine) {
    return 0;
  }
  size_t at = kHeaderLine.size();
  for (int line = 0; line < 2; ++line) {
    if (text.substr(at, 2) == "\r\n") {
      at += 2;
    } else if (text.substr(at, 1) == "\n") {
      at += 1;
    } else {
      return 0;
    }
  }
  return at;
}

}  // namespace

void ParseSettingsText(SettingsStore& store, const std::string& text) {
  // The text ends at its first NUL byte, as a C string would.
  const std::string_view whole = std::string_view(text).substr(0, text.find('\0'));
  const size_t header = headerLength(whole);
  if (header == 0) {
    return;
  }
  store.update([whole, header](std::vector<Setting>& records) {
    size_t start = header;
    // A line ends with LF, and a CR right before it belongs to the line end. A last line
    // without its line end (an editor may leave it so) is read like the others.
    while (start < whole.size()) {
      size_t lf = whole.find('\n', start);
      if (lf == std::string_view::npos) {
        lf = whole.size();
      }
      const size_t end = lf > start && whole[lf - 1] == '\r' ? lf - 1 : lf;
      parseLine(records, whole.substr(start, end - start));
      start = lf + 1;
    }
  });
}

SettingsFileState settingsTextState(const std::string& text) {
  if (text.empty()) {
    return SettingsFileState::kMissing;
  }
  if (text.find('\0') != std::string::npos || headerLength(text) == 0) {
    return SettingsFileState::kUnreadable;
  }
  return SettingsFileState::kLoaded;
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

namespace {

// The file's text and what it is; a regular file that cannot be opened counts as one
// that cannot be read.
SettingsFileState readSettingsFile(const std::string& path, std::string& text) {
  if (!isRegularFile(path)) {
    return SettingsFileState::kMissing;
  }
  text = readFileFrom(path, 0);
  if (text.empty() && fileSize(path) > 0) {
    return SettingsFileState::kUnreadable;
  }
  return settingsTextState(text);
}

}  // namespace

SettingsFileState settingsFileState(const std::string& path) {
  std::string text;
  return readSettingsFile(path, text);
}

SettingsFileState loadSettingsFile(SettingsStore& store, const std::string& path) {
  std::string text;
  const SettingsFileState state = readSettingsFile(path, text);
  if (state == SettingsFileState::kLoaded) {
    ParseSettingsText(store, text);
  }
  return state;
}

SettingsFileAside keepSettingsFileAside(const std::string& path, std::time_t now) {
  SettingsFileAside aside;
  aside.name = moveAside(path, "unreadable", now);
  aside.message = "Settings file " + path + " could not be read (no header, or not text); ";
  aside.message += aside.name.empty() ? "it could not be moved aside and is left as it is"
                                      : "kept as " + aside.name;
  std::cerr << "Vemo FTP Server: " << aside.message << '\n';
  return aside;
}

bool saveSettingsFile(SettingsStore& store, const std::string& path, SettingsFileAside* keptAside) {
  if (settingsFileState(path) == SettingsFileState::kUnreadable) {
    SettingsFileAside aside = keepSettingsFileAside(path, std::time(nullptr));
    const bool moved = !aside.name.empty();
    if (keptAside != nullptr) {
      *keptAside = std::move(aside);
    }
    if (!moved) {
      return false;
    }
  }
  return replaceFileAtomically(path, FormatSettingsText(store), kSettingsFileMode);
}

}  // namespace vemo
