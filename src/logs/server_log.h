// ServerLog: the text access log (file from "LogPath", on while "..." is Yes), and the
// two timestamp formats the server shows everywhere. A running ServerLog makes a changed
// time zone take effect (looked at once a second, as lines are written).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include <memory>
#include <mutex>

namespace vemo {

class SettingsStore;
class OpenLogFile;
class Journal;
struct JournalEvent;

class ServerLog {
 public:
  // Events also go to `journal` when there is one (it must outlive the log).
  explicit ServerLog(SettingsStore& settings, const Journal* journal = nullptr);
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  // Appends `text` to the file named by "LogPath" if "..." is Yes; failures are dropped.
  // A NUL byte is written as "\x00". Safe from any thread.
  void append(const std::string& text);
  // Lets go of the open file: the next line opens "LogPath" anew (after a rotation, say).
  void reopen();
  // Sends `event` to the journal, when this log has one and it is on. Safe from any thread.
  void event(const JournalEvent& event) const;

 private:
  const std::string& logTarget();
  // Reads the time zone again (tzset) when the last look is a second old.
  void refreshZone();

  SettingsStore& settings_;
  const Journal* const journal_;
  // When the zone was last looked at (monotonic milliseconds; 0 = never).
  std::atomic<std::uint64_t> zoneRefreshedAt_{0};
  std::mutex lock_;  // guards everything below: the open file and the cached target (lines
                     // are written outside it)
  std::unique_ptr<OpenLogFile> file_;
  std::uint64_t seenChanges_ = 0;
  bool looked_ = false;
  std::string target_;
};

// Local time of `when` in the zone last read (see ServerLog), safe from any thread.
std::tm localTime(std::time_t when);

// "%a, %d %b %Y %H:%M:%S" in local time with English names, e.g. "Tue, 05 Mar 2024 14:07:09".
std::string eventTimestamp();
std::string eventTimestamp(std::time_t when);
// "[%d/%b/%Y:%H:%M:%S +hh00]": local time, zone = standard-time offset in whole hours.
std::string logTimestamp();
std::string logTimestamp(std::time_t when);

// One access line of the log, CR LF included: address, " - user " or " - - ", the log
// timestamp, the quoted log text, the reply code and the byte count (" -" for none). The
// user name and the log text come from outside: their control bytes are escaped.
std::string accessLine(const std::string& peerAddress, bool loggedIn, const std::string& userName,
                       const std::string& logText, int code, std::uint64_t byteCount);
std::string accessLine(const std::string& peerAddress, bool loggedIn, const std::string& userName,
                       const std::string& logText, int code, std::uint64_t byteCount,
                       std::time_t when);

}  // namespace vemo
