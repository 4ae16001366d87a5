// Outside bytes (command lines, user names, paths, file names) as a text view shows them:
// control bytes become visible escapes, so that they can neither end a line of the view,
// nor hide what follows them, nor drive the terminal that shows it. NUL is "\x00", CR
// "\r", LF "\n", every other byte below 0x20 and DEL "\xHH" (two lower-case hex
// digits); all other bytes, UTF-8 and the backslash included, stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

void appendEscapedText(std::string& out, std::string_view text);
std::string escapedText(std::string_view text);

}  // namespace vemo
