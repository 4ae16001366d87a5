// Command-line values: checks and display forms.
#include "value_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace vemo::admin {
namespace {

// Empty text and text longer than 10 characters are refused, so std::stoll never overflows: the
// largest accepted text, "9999999999", fits a long long. Leading zeros count toward the 10, so
// "0000000042" gives 42 but "00000000042" is refused.
bool allDigits(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lowered(std::string text) {
  for (char& c : text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7f when char is
    // signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// A byte as a terminal may safely be shown it: control bytes as \xHH, the rest as it is.
void appendPrintable(std::string& shown, char c) {
  // Bytes 0x80 and above are neither below 0x20 nor 0x7f after the cast, so they pass unchanged.
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
    // "\xHH" plus its terminator needs 5 bytes, so 8 is enough.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
    shown += escaped;
  } else {
    shown += c;
  }
}

}  // namespace

std::optional<std::int32_t> parseCount(const std::string& text) {
  if (!allDigits(text)) {
    return std::nullopt;
  }
  // A sign, spaces and other non-digits were refused above, so std::stoll reads the whole text.
  const long long value = std::stoll(text);
  // "2147483648" has 10 digits and passes allDigits, so it is refused only here.
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> parseInt32(const std::string& text) {
  if (!text.empty() && text[0] == '-') {
    // A lone "-" leaves no digits, which allDigits refuses.
    const std::string digits = text.substr(1);
    if (!allDigits(digits)) {
      return std::nullopt;
    }
    const long long value = -std::stoll(digits);
    // "-2147483648" passes: its digits give 2147483648, negated exactly to the minimum. "-0" gives
    // 0.
    if (value < std::numeric_limits<std::int32_t>::min()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
  }
  // Without a leading "-", "+5" and " 5" are refused by parseCount.
  return parseCount(text);
}

std::optional<bool> parseYesNo(const std::string& text) {
  const std::string word = lowered(text);
  // Matching is on the lowered word, so "YES" and "On" count, but " yes" with a space does not.
  if (word == "yes" || word == "true" || word == "on" || word == "1") {
    return true;
  }
  if (word == "no" || word == "false" || word == "off" || word == "0") {
    return false;
  }
  return std::nullopt;
}

std::string quotedForDisplay(const std::string& text) {
  std::string shown = "\"";
  for (const char c : text) {
    switch (c) {
      // These five are escaped before the default case so that \r reads as \r, not \x0d. Escaping
      // the backslash and the quote keeps the quoted form unambiguous.
      case '\r':
        shown += "\\r";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\\':
        shown += "\\\\";
        break;
      case '"':
        shown += "\\\"";
        break;
      default:
        appendPrintable(shown, c);
    }
  }
  return shown + "\"";
}

std::string printable(const std::string& text) {
  std::string shown;
  // This is a lower bound only: each escaped byte adds three more characters.
  shown.reserve(text.size());
  for (const char c : text) {
    appendPrintable(shown, c);
  }
  return shown;
}

}  // namespace vemo::admin
