// New passwords from standard input, with echo off on a terminal.
#include "password_input.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <istream>
#include <ostream>

namespace vemo::admin {
namespace {

// Reading stops here, so that a large file on standard input is not read whole.
constexpr std::size_t kMaxLineBytes = 4096;

// The terminal settings to put back if a signal ends the tool while echo is off.
struct termios gSavedTerminal;
volatile std::sig_atomic_t gEchoIsOff = 0;

extern "C" void restoreEchoAndExit(int signal) {
  if (gEchoIsOff != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Turns echo off on standard input for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) {
      return;
    }
    oldInt_ = std::signal(SIGINT, restoreEchoAndExit);
    oldTerm_ = std::signal(SIGTERM, restoreEchoAndExit);
    oldHup_ = std::signal(SIGHUP, restoreEchoAndExit);
    struct termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) {
      gEchoIsOff = 1;
    }
  }
  ~EchoOff() {
    if (gEchoIsOff != 0) {
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
      gEchoIsOff = 0;
    }
    if (oldInt_ != SIG_ERR) {
      std::signal(SIGINT, oldInt_);
      std::signal(SIGTERM, oldTerm_);
      std::signal(SIGHUP, oldHup_);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  using Handler = void (*)(int);
  Handler oldInt_ = SIG_ERR;
  Handler oldTerm_ = SIG_ERR;
  Handler oldHup_ = SIG_ERR;
};

// One line without its line end; nothing at the end of input. Sets `tooLong` when the
// line does not fit kMaxLineBytes (the rest of it is left unread).
std::optional<std::string> readLine(std::istream& in, bool& tooLong) {
  std::string line;
  char c = '\0';
  bool any = false;
  while (in.get(c)) {
    any = true;
    if (c == '\n') {
      break;
    }
    if (line.size() == kMaxLineBytes) {
      tooLong = true;
      break;
    }
    line += c;
  }
  if (!any) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

std::optional<std::string> checked(std::optional<std::string> line, bool tooLong,
                                   std::string& error) {
  if (!line) {
    error = "no password on standard input";
    return std::nullopt;
  }
  if (line->empty()) {
    error = "the password is empty (use --clear to let the user in without a password)";
    return std::nullopt;
  }
  if (tooLong || line->size() > kMaxPasswordBytes) {
    error = "the password is longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
    return std::nullopt;
  }
  if (line->find('\0') != std::string::npos) {
    error = "the password holds a zero byte";
    return std::nullopt;
  }
  return line;
}

}  // namespace

std::optional<std::string> readNewPassword(std::istream& in, bool inIsTerminal,
                                           std::ostream& prompt, std::string& error) {
  if (!inIsTerminal) {
    bool tooLong = false;
    std::optional<std::string> line = readLine(in, tooLong);
    return checked(std::move(line), tooLong, error);
  }
  EchoOff quiet;
  prompt << "New password: " << std::flush;
  bool tooLong = false;
  std::optional<std::string> first = checked(readLine(in, tooLong), tooLong, error);
  if (!first) {
    return std::nullopt;
  }
  prompt << "Repeat the password: " << std::flush;
  tooLong = false;
  const std::optional<std::string> second = readLine(in, tooLong);
  if (!second || *second != *first) {
    error = "the two passwords differ";
    return std::nullopt;
  }
  return first;
}

}  // namespace vemo::admin
