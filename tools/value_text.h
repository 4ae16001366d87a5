// Checking and showing the values vemo-admin takes on its command line: numbers, yes/no,
// IPv4 addresses, and strings shown on one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vemo::admin {

// Decimal digits, at most 2147483647 (what the number boxes of the window accept).
std::optional<std::int32_t> parseCount(const std::string& text);
// An optional "-" and decimal digits within 32 bits.
std::optional<std::int32_t> parseInt32(const std::string& text);
// yes/no, true/false, on/off, 1/0 in any case.
std::optional<bool> parseYesNo(const std::string& text);
// `text` in double quotes, with \r, \n, \t, \\ and \" and other control bytes escaped.
std::string quotedForDisplay(const std::string& text);
// `text` with every control byte written as \xNN: what FTP clients sent (user names,
// commands, paths) never reaches the administrator's terminal as a control sequence.
std::string printable(const std::string& text);

}  // namespace vemo::admin
