// The text log and the server's two timestamp formats.
#include "logs/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/escaped_text.h"
#include "logs/journal.h"
#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

// Fixed English names: the process locale (which the GUI toolkit changes) never shows here.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* dayName(int wday) {
  return wday >= 0 && wday < 7 ? kDayNames[wday] : "???";
}
const char* monthName(int mon) {
  return mon >= 0 && mon < 12 ? kMonthNames[mon] : "???";
}

// `value` in decimal, padded with zeros to at least `width` digits (as "%0*ld" would).
void appendDigits(std::string& text, long value, int width) {
  if (value < 0) {
    text += '-';
    value = -value;
  }
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < static_cast<int>(sizeof digits));
  for (int i = count; i < width; ++i) {
    text += '0';
  }
  while (count > 0) {
    text += digits[--count];
  }
}

// "DD<separator>Mon<separator>YYYY"
void appendDate(std::string& text, const std::tm& t, char separator) {
  appendDigits(text, t.tm_mday, 2);
  text += separator;
  text += monthName(t.tm_mon);
  text += separator;
  appendDigits(text, t.tm_year + 1900, 4);
}

// "HH:MM:SS"
void appendClock(std::string& text, const std::tm& t) {
  appendDigits(text, t.tm_hour, 2);
  text += ':';
  appendDigits(text, t.tm_min, 2);
  text += ':';
  appendDigits(text, t.tm_sec, 2);
}

// tzset() rewrites the zone globals that localtime_r and `timezone` readers use; one
// lock keeps every reader of the zone consistent across threads. It is process-wide
// because the zone is: libc keeps one per process.
std::mutex& zoneMutex() {
  static std::mutex mutex;
  return mutex;
}

// How often the zone and the log file are looked at again.
constexpr std::uint64_t kRecheckMilliseconds = 1000;

// The standard-time offset east of UTC in whole hours; minutes and daylight saving dropped.
long standardOffsetHours() {
  std::lock_guard hold(zoneMutex());
  return -::timezone / 3600;
}

// The log file, kept open between lines (two lines per command would otherwise cost two
// opens and closes). It is opened again when "LogPath" changes, after a failed write, and
// when the file at the path is no longer the one held (moved or deleted by log rotation;
// looked at once a second). Guarded by its ServerLog's lock; the descriptor is handed out
// shared, so that lines are written outside that lock and a reopen never closes a
// descriptor another thread is still writing to.
}  // namespace

class OpenLogFile {
 public:
  using Handle = std::shared_ptr<const FileDescriptor>;

  // The descriptor to write `path`'s lines to; null when it cannot be opened.
  Handle handleFor(const std::string& path) {
    const std::uint64_t now = monotonicMilliseconds();
    bool reopen = path != path_ || !fd_;
    if (!reopen && now - checkedAt_ >= kRecheckMilliseconds) {
      reopen = moved(path);
      checkedAt_ = now;
    }
    if (reopen) {
      open(path);
      checkedAt_ = now;
    }
    return fd_;
  }
  // A write through `failed` went wrong: the next line opens the file again (unless another
  // thread did so meanwhile).
  void writeFailed(const Handle& failed) {
    if (fd_ == failed) {
      fd_.reset();
    }
  }
  void close() {
    fd_.reset();
    path_.clear();
  }

 private:
  void open(const std::string& path) {
    fd_.reset();
    path_ = path;
    // User names and addresses: a new log is not for every local user to read; an
    // existing one keeps the mode its owner gave it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    FileDescriptor opened(fd);
    struct stat st {};
    if (opened.valid() && ::fstat(opened.get(), &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
      fd_ = std::make_shared<const FileDescriptor>(std::move(opened));
    }
  }
  bool moved(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_;
  }

  std::string path_;
  Handle fd_;
  std::uint64_t checkedAt_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

namespace {

// The text of the current second, for the forms that stamp "now": every command asks
// for several, and one thread's second changes far less often. One per thread and form.
// A changed zone shows from the next second on (the zone itself is read once a second).
class SecondCache {
 public:
  template <typename Format>
  const std::string& textFor(std::time_t when, Format format) {
    if (!filled_ || when != when_) {
      text_ = format(when);
      when_ = when;
      filled_ = true;
    }
    return text_;
  }

 private:
  bool filled_ = false;
  std::time_t when_ = 0;
  std::string text_;
};

std::string accessLineStamped(const std::string& peerAddress, bool loggedIn,
                              const std::string& userName, const std::string& logText, int code,
                              std::uint64_t byteCount, const std::string& stamp) {
  std::string line;
  line.reserve(peerAddress.size() + userName.size() + stamp.size() + logText.size() + 40);
  line += peerAddress;
  if (loggedIn) {
    line += " - ";
    appendEscapedText(line, userName);
    line += ' ';
  } else {
    line += " - - ";
  }
  line += stamp;
  line += " \"";
  appendEscapedText(line, logText);
  line += "\" ";
  line += std::to_string(code);
  if (byteCount != 0) {
    line += ' ';
    line += std::to_string(byteCount);
    line += "\r\n";
  } else {
    line += " -\r\n";
  }
  return line;
}

}  // namespace

std::tm localTime(std::time_t when) {
  std::lock_guard hold(zoneMutex());
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

ServerLog::ServerLog(SettingsStore& settings, const Journal* journal)
    : settings_(settings), journal_(journal), file_(std::make_unique<OpenLogFile>()) {
  refreshZone();
}

void ServerLog::refreshZone() {
  // tzset() makes a changed TZ or zone file take effect (localtime_r alone need not look
  // at them again); once a second is enough. The first look always happens.
  const std::uint64_t now = monotonicMilliseconds();
  std::uint64_t last = zoneRefreshedAt_.load(std::memory_order_relaxed);
  if (last != 0 && now - last < kRecheckMilliseconds) {
    return;
  }
  if (!zoneRefreshedAt_.compare_exchange_strong(last, now == 0 ? 1 : now,
                                                std::memory_order_relaxed)) {
    return;  // another thread looks right now
  }
  std::lock_guard hold(zoneMutex());
  ::tzset();
}

ServerLog::~ServerLog() = default;

// The file named by "LogPath" while "..." is Yes, else empty. Looked up again only after
// the settings changed (every command writes the log). Called under lock_.
const std::string& ServerLog::logTarget() {
  const std::uint64_t changes = settings_.changeCount();  // before the look-up: a change
  if (!looked_ || changes != seenChanges_) {              // meanwhile is seen next time
    target_ = settings_.GetBool(kSettingTextLogEnabled) ? settings_.GetString(kSettingLogPath) : "";
    seenChanges_ = changes;
    looked_ = true;
  }
  return target_;
}

void ServerLog::reopen() {
  std::lock_guard guard(lock_);
  file_->close();
}

void ServerLog::event(const JournalEvent& event) const {
  if (journal_ != nullptr) {
    journal_->send(event);
  }
}

void ServerLog::append(const std::string& text) {
  refreshZone();  // for the lines to come: this one is stamped already
  // The callers escape what came from outside; a NUL that still got here must not hide the
  // rest of the line.
  std::string shown;
  if (text.find('\0') != std::string::npos) {
    shown.reserve(text.size() + 8);
    for (const char c : text) {
      if (c == '\0') {
        shown += "\\x00";
      } else {
        shown += c;
      }
    }
  }
  const std::string& line = shown.empty() ? text : shown;

  OpenLogFile::Handle fd;
  {
    std::lock_guard hold(lock_);
    const std::string& path = logTarget();
    if (path.empty()) {
      file_->close();
      return;
    }
    fd = file_->handleFor(path);
  }
  if (!fd) {
    return;  // a file that cannot be written is skipped; the server carries on
  }
  // One write() of the whole text, outside the lock: every session writes its lines at
  // once. The file is opened with O_APPEND, so each write lands whole at the end of the
  // file and lines of different threads never mix.
  if (!writeAllTo(fd->get(), line.data(), line.size())) {
    std::lock_guard hold(lock_);
    file_->writeFailed(fd);
  }
}

std::string eventTimestamp() {
  thread_local SecondCache cache;
  return cache.textFor(std::time(nullptr), [](std::time_t when) { return eventTimestamp(when); });
}

std::string eventTimestamp(std::time_t when) {
  // Built by hand rather than with snprintf: every command asks for several.
  const std::tm t = localTime(when);
  std::string text;
  text.reserve(26);
  text += dayName(t.tm_wday);
  text += ", ";
  appendDate(text, t, ' ');
  text += ' ';
  appendClock(text, t);
  return text;
}

std::string logTimestamp() {
  thread_local SecondCache cache;
  return cache.textFor(std::time(nullptr), [](std::time_t when) { return logTimestamp(when); });
}

std::string logTimestamp(std::time_t when) {
  const std::tm t = localTime(when);
  const long hours = standardOffsetHours();
  std::string text;
  text.reserve(28);
  text += '[';
  appendDate(text, t, '/');
  text += ':';
  appendClock(text, t);
  text += hours >= 0 ? " +" : " -";
  appendDigits(text, std::labs(hours), 2);
  text += "00]";
  return text;
}

std::string accessLine(const std::string& peerAddress, bool loggedIn, const std::string& userName,
                       const std::string& logText, int code, std::uint64_t byteCount) {
  return accessLineStamped(peerAddress, loggedIn, userName, logText, code, byteCount,
                           logTimestamp());
}

std::string accessLine(const std::string& peerAddress, bool loggedIn, const std::string& userName,
                       const std::string& logText, int code, std::uint64_t byteCount,
                       std::time_t when) {
  return accessLineStamped(peerAddress, loggedIn, userName, logText, code, byteCount,
                           logTimestamp(when));
}

}  // namespace vemo
