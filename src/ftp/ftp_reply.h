// FtpReply: one reply to the client (code, text lines, bytes of the transfer it ends),
// its wire form and its one-line summary for the status events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftp/reply_codes.h"
#include "ftp/reply_texts.h"

namespace vemo {

struct FtpReply {
  FtpReply() = default;
  explicit FtpReply(int replyCode) : code(replyCode) {}
  FtpReply(int replyCode, std::string line) : code(replyCode) { lines.push_back(std::move(line)); }

  FtpReply& addLine(std::string line) {
    lines.push_back(std::move(line));
    return *this;
  }

  int code = 0;
  std::vector<std::string> lines;
  // Only the first and the last line carry the code; the lines between go out as they
  // are (the listing forms of FEAT, MLST and HELP, whose inner lines begin with a blank).
  bool bareInnerLines = false;
  // Bytes moved by the transfer this reply ends; only the access line shows it.
  std::uint64_t byteCount = 0;
};

// "code-line CR LF" for every line but the last, "code line CR LF" for the last;
// "code CR LF" for a reply without lines. With bareInnerLines, the lines between the first
// and the last are sent without "code-".
std::string formatReply(const FtpReply& reply);

// The code, and a blank and the first line when there is one.
std::string replySummary(const FtpReply& reply);

// The lines of a multi-line text setting ("Greeting", "Bye"): split at LF, one CR
// before each LF dropped, an empty line shown as a single blank, and the text after
// the last LF (if any) as the last line.
std::vector<std::string> settingTextLines(const std::string& text);

}  // namespace vemo
