// FtpReply wire form, summary, and the line split of multi-line text settings.
#include "ftp/ftp_reply.h"

namespace vemo {

// Each line ends in CR LF, and only a line that is neither first nor last can go out bare. For
// code 211 with lines "Features", " UTF8" and "End" and bareInnerLines set, this gives
// "211-Features", " UTF8" and "211 End". A single line is both first and last, so it gives "211
// Features".
std::string formatReply(const FtpReply& reply) {
  const std::string code = std::to_string(reply.code);
  if (reply.lines.empty()) {
    return code + "\r\n";
  }
  std::string text;
  for (std::size_t i = 0; i < reply.lines.size(); ++i) {
    const bool last = i + 1 == reply.lines.size();
    if (i == 0 || last || !reply.bareInnerLines) {
      text += code;
      text += last ? ' ' : '-';
    }
    text += reply.lines[i];
    text += "\r\n";
  }
  return text;
}

std::string replySummary(const FtpReply& reply) {
  std::string summary = std::to_string(reply.code);
  if (!reply.lines.empty()) {
    summary += ' ';
    summary += reply.lines.front();
  }
  return summary;
}

// Empty text gives no lines, and a final LF adds no empty line. For example, "a\r\n\r\nb" gives
// "a", " " and "b". The piece after the last LF keeps any CR it ends with.
std::vector<std::string> settingTextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') {
      --end;
    }
    std::string line = text.substr(start, end - start);
    lines.push_back(line.empty() ? std::string(" ") : std::move(line));
    start = lf + 1;
  }
  return lines;
}

}  // namespace vemo
