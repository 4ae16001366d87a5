// The texts the window's pages show, and the conversions between the server's byte
// strings (UTF-8) and the toolkit's strings.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vemo {

// Whole seconds as the status page writes them: "1 天 1时1分钟1s", "1时2分钟5s", "59s".
std::string durationText(std::int64_t seconds);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end inside a
// UTF-8 character. A text that already ends in a cut character loses that piece too.
std::string utf8Prefix(const std::string& text, std::size_t maxBytes);

// A digits-only box read as a number: empty reads 0, values past the 32-bit range read
// as its largest value.
std::int32_t numberFromText(const QString& text);

inline QString toQt(const std::string& text) {
  return QString::fromStdString(text);
}
inline std::string fromQt(const QString& text) {
  return text.toStdString();
}

// Line ends as the server stores them (CR LF) and as a text box shows them (LF).
std::string withCrLf(const std::string& text);
std::string withoutCr(const std::string& text);

}  // namespace vemo
