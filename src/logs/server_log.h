// ServerLog: the text access log (file from "LogPath", on while "..." is Yes), and the
// two timestamp formats the server shows everywhere.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "threads/critical_section.h"

namespace vemo {

// The one lock shared by the text log and the transfer log.
CriticalSection& logLock();

class ServerLog {
 public:
  // Appends `text` to the file named by "LogPath" if "..." is Yes; failures are dropped.
  static void append(const std::string& text);
};

// Local time of `when`, safe to call from any thread (the zone is re-read each call).
std::tm localTime(std::time_t when);

// "%a, %d %b %Y %H:%M:%S" in local time with English names, e.g. "Tue, 05 Mar 2024 14:07:09".
std::string eventTimestamp();
std::string eventTimestamp(std::time_t when);
// "[%d/%b/%Y:%H:%M:%S +hh00]": local time, zone = standard-time offset in whole hours.
std::string logTimestamp();
std::string logTimestamp(std::time_t when);

// One access line of the log, CR LF included: address, " - user " or " - - ", the log
// timestamp, the quoted log text, the reply code and the byte count (" -" for none).
std::string accessLine(const std::string& peerAddress, bool loggedIn, const std::string& userName,
                       const std::string& logText, int code, std::uint64_t byteCount);
std::string accessLine(const std::string& peerAddress, bool loggedIn, const std::string& userName,
                       const std::string& logText, int code, std::uint64_t byteCount,
                       std::time_t when);

}  // namespace vemo
