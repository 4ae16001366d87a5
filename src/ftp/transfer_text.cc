// Line ends of ASCII-type transfers.
#include "ftp/transfer_text.h"

namespace vemo {

// Copies each run between CR and LF bytes whole: a CR adds nothing and an LF adds CR LF, so
// "a\r\nb" stays "a\r\nb" and "a\rb" becomes "ab".
void appendAsciiLineEnds(std::string_view block, std::string& out) {
  out.reserve(out.size() + block.size() + block.size() / 8);
  std::string_view::size_type start = 0;
  for (std::string_view::size_type i = 0; i < block.size(); ++i) {
    const char c = block[i];
    if (c != '\r' && c != '\n') {
      continue;
    }
    out.append(block.substr(start, i - start));
    if (c == '\n') {
      out += "\r\n";
    }
    start = i + 1;
  }
  out.append(block.substr(start));
}

}  // namespace vemo
