// The text log and the server's two timestamp formats.
#include "logs/server_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "config/settings_names.h"
#include "config/settings_store.h"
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

// tzset() rewrites the zone globals that localtime_r and `timezone` readers use; one
// lock keeps every reader of the zone consistent across threads.
std::mutex& zoneMutex() {
  static std::mutex mutex;
  return mutex;
}

// The standard-time offset east of UTC in whole hours; minutes and daylight saving dropped.
long standardOffsetHours() {
  std::lock_guard hold(zoneMutex());
  ::tzset();
  return -::timezone / 3600;
}

}  // namespace

std::tm localTime(std::time_t when) {
  // tzset makes a changed TZ take effect; localtime_r alone need not look at it again.
  std::lock_guard hold(zoneMutex());
  ::tzset();
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

CriticalSection& logLock() {
  static CriticalSection lock;
  return lock;
}

void ServerLog::append(const std::string& text) {
  CriticalSectionLock hold(logLock());
  if (!settingBool(kSettingLogEnabled)) {
    return;
  }
  const std::string path = settingString(kSettingLogPath);
  if (path.empty()) {
    return;
  }
  // A file that cannot be written is skipped; the server carries on.
  appendToFile(path, text.substr(0, text.find('\0')));
}

std::string eventTimestamp() {
  return eventTimestamp(std::time(nullptr));
}

std::string eventTimestamp(std::time_t when) {
  const std::tm t = localTime(when);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d", dayName(t.tm_wday),
                t.tm_mday, monthName(t.tm_mon), t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

std::string logTimestamp() {
  return logTimestamp(std::time(nullptr));
}

std::string logTimestamp(std::time_t when) {
  const std::tm t = localTime(when);
  const long hours = standardOffsetHours();
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "[%02d/%s/%04d:%02d:%02d:%02d %c%s%ld00]", t.tm_mday,
                monthName(t.tm_mon), t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                hours >= 0 ? '+' : '-', hours > -10 && hours < 10 ? "0" : "", std::labs(hours));
  return buffer;
}

std::string accessLine(const std::string& peerAddress, bool loggedIn, const std::string& userName,
                       const std::string& logText, int code, std::uint64_t byteCount) {
  return accessLine(peerAddress, loggedIn, userName, logText, code, byteCount, std::time(nullptr));
}

std::string accessLine(const std::string& peerAddress, bool loggedIn, const std::string& userName,
                       const std::string& logText, int code, std::uint64_t byteCount,
                       std::time_t when) {
  std::string line = peerAddress;
  line += loggedIn ? " - " + userName + " " : std::string(" - - ");
  line += logTimestamp(when);
  line += " \"" + logText + "\" ";
  line += std::to_string(code);
  line += byteCount != 0 ? " " + std::to_string(byteCount) + "\r\n" : std::string(" -\r\n");
  return line;
}

}  // namespace vemo
