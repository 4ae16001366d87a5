// A time zone for one test, restored afterwards.
#pragma once

#include <ctime>
#include <string>

#include "support/temp_dir.h"

namespace vemo::test {

class ScopedZone {
 public:
  explicit ScopedZone(const std::string& zone) : env_("TZ", zone) { ::tzset(); }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  // Members go in reverse order: TZ is put back first, then tzset reads it again.
  struct Retzset {
    ~Retzset() { ::tzset(); }
  };
  Retzset retzset_;
  ScopedEnv env_;
};

// Local time to seconds, in the zone in force.
inline std::time_t localSeconds(int year, int month, int day, int hour = 12, int minute = 0,
                                int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

}  // namespace vemo::test
