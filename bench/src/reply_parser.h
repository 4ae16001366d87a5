// Splits the bytes of an FTP control connection into replies: "ddd text" lines, and
// multi-line replies that open with "ddd-" and end at the first line "ddd " with the same
// code (lines between may read anything).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vemo::bench {

struct FtpReply {
  int code = 0;
  std::string text;  // every line of the reply, each ending in "\n"

  bool positivePreliminary() const { return code >= 100 && code < 200; }
  bool positiveCompletion() const { return code >= 200 && code < 300; }
  bool positiveIntermediate() const { return code >= 300 && code < 400; }
  // The last line without its line end, for error messages.
  std::string lastLine() const;
};

class ReplyParser {
 public:
  // Appends received bytes.
  void feed(const char* data, std::size_t size) { pending_.append(data, size); }

  // The next complete reply, if the bytes fed so far hold one. A line that does not start
  // with three digits where a reply must start is a protocol error: *error is set.
  std::optional<FtpReply> next(std::string* error);

  // True when bytes of an unfinished reply are waiting.
  bool hasPartial() const { return !pending_.empty() || !current_.text.empty(); }

 private:
  static constexpr std::size_t kMaxLine = 64 * 1024;

  std::string pending_;  // bytes not yet split into lines
  FtpReply current_;     // the reply being collected
  bool inMultiLine_ = false;
};

}  // namespace vemo::bench
