// Line ends of ASCII-type transfers. In both directions every CR is dropped and every LF
// becomes CR LF, so a file with bare LF or with CR LF goes out (or is stored) with CR LF
// and a lone CR disappears. The rule looks at one byte at a time, so a transfer converts
// its blocks one by one, whatever block boundary splits a CR LF pair.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// Appends the converted block to `out` (which a loop can reuse from block to block).
void appendAsciiLineEnds(std::string_view block, std::string& out);

inline std::string asciiLineEnds(std::string_view block) {
  std::string out;
  appendAsciiLineEnds(block, out);
  return out;
}

}  // namespace vemo
