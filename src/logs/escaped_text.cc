// Escaping of control bytes for the text views.
#include "logs/escaped_text.h"

namespace vemo {

// Bytes are read unsigned, so every byte from 0x80 up (UTF-8) passes through unchanged; from 0x20
// up, only DEL is escaped.
void appendEscapedText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      // The high nibble goes first: ESC (0x1b) becomes \x1b.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
}

std::string escapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscapedText(out, text);
  return out;
}

}  // namespace vemo
