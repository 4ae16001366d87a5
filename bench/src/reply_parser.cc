// Splits the bytes of an FTP control connection into replies.
#include "reply_parser.h"

#include <cctype>

namespace vemo::bench {

namespace {

// Three ASCII digits; the cast to unsigned char keeps isdigit defined for bytes above 127.
bool startsWithCode(const std::string& line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2]));
}

// Callers must first have checked startsWithCode, since this indexes three characters without
// checking.
int codeOf(const std::string& line) {
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

// Trailing line ends are stripped first so that rfind finds the last real line: "150-a\n150 b\n"
// gives "150 b".
std::string FtpReply::lastLine() const {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  const std::size_t start = line.rfind('\n');
  return start == std::string::npos ? line : line.substr(start + 1);
}

std::optional<FtpReply> ReplyParser::next(std::string* error) {
  for (;;) {
    // Works one complete line at a time; with no newline yet it waits for more bytes, but an
    // unfinished line over kMaxLine becomes an error.
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos) {
      if (pending_.size() > kMaxLine) {
        *error = "reply line longer than 64 KiB";
      }
      return std::nullopt;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!inMultiLine_) {
      // A first line needs three digits followed by a space, a dash, or nothing at all.
      if (!startsWithCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        *error = "malformed reply line: " + line;
        return std::nullopt;
      }
      current_.code = codeOf(line);
      current_.text = line + "\n";
      if (line.size() > 3 && line[3] == '-') {
        inMultiLine_ = true;
        continue;
      }
    } else {
      current_.text += line + "\n";
      // A multi-line reply ends only at its own code followed by a space or by nothing; lines with
      // other codes, or with the same code and a dash, count as text.
      if (!(startsWithCode(line) && codeOf(line) == current_.code &&
            (line.size() == 3 || line[3] == ' '))) {
        continue;
      }
      inMultiLine_ = false;
    }
    // current_ is cleared so that hasPartial reports false once a reply has been returned and no
    // bytes are pending.
    FtpReply done = std::move(current_);
    current_ = FtpReply{};
    return done;
  }
}

}  // namespace vemo::bench
