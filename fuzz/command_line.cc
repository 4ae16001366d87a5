// The control connection as a client drives it: the bytes arrive on a socket, the line
// reader cuts them into lines (none of kMaxLineBytes or more), and the dispatcher's
// parser splits each line into word and argument and makes the text the logs show.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/command_table.h"
#include "ftp/dispatcher.h"
#include "fuzz_check.h"
#include "logs/escaped_text.h"
#include "net/socket.h"
#include "net/stream_socket.h"
#include "platform/file_descriptor.h"

namespace {

using vemo::StreamSocket;

bool hasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void checkParsedLine(const std::string& line) {
  const std::string cut = vemo::cutLineEnd(line);
  FUZZ_CHECK(cut.find('\n') == std::string::npos);
  FUZZ_CHECK(line.compare(0, cut.size(), cut) == 0);
  // Only CRs and the LF were taken off.
  FUZZ_CHECK(line.find_first_not_of('\r', cut.size()) == line.size() - 1);

  const vemo::CommandLine command = vemo::parseCommandLine(cut);
  FUZZ_CHECK(command.cleaned.size() <= cut.size());
  FUZZ_CHECK(command.telnetRefusals.size() % 3 == 0);
  for (const char c : command.word) {
    FUZZ_CHECK(c >= 'A' && c <= 'Z');
  }
  FUZZ_CHECK(command.argument.size() + command.word.size() <= command.cleaned.size());
  FUZZ_CHECK(command.cleaned.compare(command.cleaned.size() - command.argument.size(),
                                     std::string::npos, command.argument) == 0);
  // A backslash becomes "/"; one survives only where a Telnet IAC quoted it.
  if (command.cleaned.find('\\') != std::string::npos) {
    FUZZ_CHECK(cut.find("\xff\\") != std::string::npos);
  }

  const std::string shown = vemo::loggableCommand(command);
  if (command.word == "PASS") {
    // The password never reaches a log: what precedes it and a mask, nothing more.
    FUZZ_CHECK(shown.size() >= 4 && shown.compare(shown.size() - 4, 4, " ***") == 0);
    FUZZ_CHECK(shown.size() <= command.cleaned.size() - command.argument.size() + 4);
  } else {
    FUZZ_CHECK(shown == command.cleaned);
  }
  FUZZ_CHECK(!hasLineBreakOrNul(vemo::escapedText(shown)));

  if (const vemo::CommandEntry* entry = vemo::findCommand(command.word)) {
    FUZZ_CHECK(entry->word == command.word);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return 0;
  }
  vemo::Socket client{vemo::FileDescriptor(ends[1])};
  StreamSocket control{vemo::Socket(vemo::FileDescriptor(ends[0]))};
  // Everything is sent before the first read, then the client hangs up: no read waits.
  if (!client.sendAll(input.data(), input.size()).ok()) {
    return 0;
  }
  client.close();

  std::size_t at = 0;  // where the next expected line starts in the input
  std::string line;
  for (;;) {
    const StreamSocket::LineRead state = control.readLine(line);
    const std::size_t lf = input.find('\n', at);
    const std::size_t unterminated = (lf == std::string_view::npos ? input.size() : lf) - at;
    if (state == StreamSocket::LineRead::kPartial) {
      continue;
    }
    if (unterminated >= StreamSocket::kMaxLineBytes) {
      FUZZ_CHECK(state == StreamSocket::LineRead::kTooLong);
      break;
    }
    if (lf == std::string_view::npos) {
      // The unended rest stays buffered; the hang-up is reported.
      FUZZ_CHECK(state == StreamSocket::LineRead::kClosed);
      FUZZ_CHECK(control.pendingInput() == input.substr(at));
      break;
    }
    FUZZ_CHECK(state == StreamSocket::LineRead::kLine);
    FUZZ_CHECK(line == input.substr(at, lf + 1 - at));
    checkParsedLine(line);
    at = lf + 1;
  }
  return 0;
}
