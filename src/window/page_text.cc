// The pages' texts and conversions.
#include "window/page_text.h"

#include <QCoreApplication>
#include <limits>

namespace vemo {

namespace {

std::string translated(const char* text) {
  // Texts are translated under "PageText" and returned as UTF-8 bytes.
  return QCoreApplication::translate("PageText", text).toStdString();
}

}  // namespace

std::string durationText(std::int64_t seconds) {
  if (seconds < 0) {
    seconds = 0;  // a clock set back must not show a negative time
  }
  std::string text;
  // A unit appears only when it is nonzero, but the seconds always do: 3605 gives "1时5s" and 86400
  // gives "1 天 0s".
  if (seconds >= 86400) {
    text += std::to_string(seconds / 86400) + translated(QT_TRANSLATE_NOOP("PageText", " 天 "));
    seconds %= 86400;
  }
  if (seconds >= 3600) {
    text += std::to_string(seconds / 3600) + translated(QT_TRANSLATE_NOOP("PageText", "时"));
    seconds %= 3600;
  }
  if (seconds >= 60) {
    text += std::to_string(seconds / 60) + translated(QT_TRANSLATE_NOOP("PageText", "分钟"));
    seconds %= 60;
  }
  return text + std::to_string(seconds) + "s";
}

std::string utf8Prefix(const std::string& text, std::size_t maxBytes) {
  // end is the smaller of the text's length and the limit.
  std::size_t end = text.size() < maxBytes ? text.size() : maxBytes;
  // Walk back over continuation bytes to the lead byte of the last character.
  std::size_t lead = end;
  int continuation = 0;
  // At most four continuation bytes are skipped, and the byte before them is then read as the
  // lead.
  while (lead > 0 && continuation < 4) {
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    if ((byte & 0xC0) != 0x80) {
      break;
    }
    --lead;
    ++continuation;
  }
  // When lead reaches 0, the bytes up to end are all continuation bytes, or there are none, and
  // they are returned as they are.
  if (lead == 0) {
    return text.substr(0, end);
  }
  const auto byte = static_cast<unsigned char>(text[lead - 1]);
  std::size_t length = 1;
  // The lead byte's high bits give the sequence length; any other byte counts as one byte.
  if ((byte & 0xE0) == 0xC0) {
    length = 2;
  } else if ((byte & 0xF0) == 0xE0) {
    length = 3;
  } else if ((byte & 0xF8) == 0xF0) {
    length = 4;
  }
  // For example, "aé" is 61 C3 A9. With maxBytes 2, the lead C3 sits at index 1 and needs 2 bytes,
  // reaching index 3, which is past 2, so only "a" remains. With maxBytes 3 the character fits and
  // all three bytes stay.
  if (length > 1 && lead - 1 + length > end) {
    end = lead - 1;  // the last character does not fit whole
  }
  return text.substr(0, end);
}

std::int32_t numberFromText(const QString& text) {
  std::int64_t value = 0;
  for (const QChar c : text) {
    // Reading stops at the first non-digit, so "12a3" reads as 12.
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      break;
    }
    value = value * 10 + (c.unicode() - '0');
    // The check runs after each digit, so the 64-bit value never grows past ten times the 32-bit
    // maximum.
    if (value > std::numeric_limits<std::int32_t>::max()) {
      return std::numeric_limits<std::int32_t>::max();
    }
  }
  return static_cast<std::int32_t>(value);
}

std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Every CR is dropped and a CR is put before every LF, so "a\r\nb\rc" becomes "a\r\nbc".
    if (c == '\n') {
      out += '\r';
    }
    if (c != '\r') {
      out += c;
    }
  }
  return out;
}

std::string withoutCr(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace vemo
