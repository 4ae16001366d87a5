// Machine listings: facts, their selection, and UTC times.
#include "ftp/machine_listing.h"

#include <cstdio>

#include "accounts/account.h"

namespace vemo {
namespace {

// Pairs a fact's lower-case name with its selection bit.
struct FactName {
  std::string_view name;
  std::uint32_t bit;
};

// In the order every line writes them.
constexpr FactName kFacts[] = {{"type", kFactType},
                               {"size", kFactSize},
                               {"modify", kFactModify},
                               {"perm", kFactPerm},
                               {"unique", kFactUnique}};

// Only `a` is folded to lower case, so `b` must already be lower case, as every name in kFacts is:
// "SIZE" as `a` matches "size", but not the other way round.
bool sameWordIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) {
      return false;
    }
  }
  return true;
}

// True when every bit of `needed` is set: kFileRead alone fails kFileRead | kFileDelete.
bool hasAll(std::uint32_t rights, std::uint32_t needed) {
  return (rights & needed) == needed;
}

// The file case breaks to the shared return, so any value not listed also reads as "file".
const char* typeText(MachineEntryType type) {
  switch (type) {
    case MachineEntryType::kFolder:
      return "dir";
    case MachineEntryType::kListedFolder:
      return "cdir";
    case MachineEntryType::kFile:
      break;
  }
  return "file";
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant's
// algorithm): timegm() would quietly move 31 February to 3 March.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Counting from March puts a leap day at a year's end. For the epoch itself, year becomes 1969,
  // era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4 × 146097 + 135080 − 719468
  // gives 0.
  year -= month <= 2 ? 1 : 0;
  // Floors the division for negative years, where C++ division would round toward zero.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned shiftedMonth = month > 2 ? month - 3 : month + 9;  // March first
  const unsigned dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

unsigned daysInMonth(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Every fourth year is leap, except for centuries that 400 does not divide.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` must be 1 to 12; parseMachineTime checks that before it calls here.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Each fact's name, then "*" if it is selected, then ";": with type and size selected this gives
// "type*;size*;modify;perm;unique;".
std::string factsFeatureText(std::uint32_t selected) {
  std::string text;
  for (const FactName& fact : kFacts) {
    text += fact.name;
    if ((selected & fact.bit) != 0) {
      text += '*';
    }
    text += ';';
  }
  return text;
}

// Splits at ";" and sets the bit of each piece that names a fact, in any case. Unknown names and
// empty pieces add nothing, so "Type;SIZE;foo;" gives the type and size bits, and an empty text
// gives 0.
std::uint32_t parseFactSelection(std::string_view text) {
  std::uint32_t selected = 0;
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view name = text.substr(0, end);
    for (const FactName& fact : kFacts) {
      if (sameWordIgnoringCase(name, fact.name)) {
        selected |= fact.bit;
      }
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return selected;
}

// The selected names, each followed by ";", in kFacts order, such as "type;size;".
std::string selectedFactsText(std::uint32_t selected) {
  std::string text;
  for (const FactName& fact : kFacts) {
    if ((selected & fact.bit) != 0) {
      text += fact.name;
      text += ';';
    }
  }
  return text;
}

std::string permFact(MachineEntryType type, std::uint32_t rights) {
  std::string perm;
  // Read and delete give "dfr", read alone gives "r", and "a" needs write, append and delete
  // together.
  if (type == MachineEntryType::kFile) {
    // Replacing or extending a file that exists also takes the right to delete it.
    if (hasAll(rights, kFileWrite | kFileAppend | kFileDelete)) {
      perm += 'a';
    }
    if (hasAll(rights, kFileDelete)) {
      perm += 'd';
    }
    if (hasAll(rights, kFileRead | kFileDelete)) {
      perm += 'f';
    }
    if (hasAll(rights, kFileRead)) {
      perm += 'r';
    }
    if (hasAll(rights, kFileWrite | kFileDelete)) {
      perm += 'w';
    }
    return perm;
  }
  // For a folder, kFileWrite gives "c" and kDirRemove gives both "d" and "f". "p" needs only one
  // of the two delete rights, and kDirList alone gives "el".
  if (hasAll(rights, kFileWrite)) {
    perm += 'c';
  }
  if (hasAll(rights, kDirRemove)) {
    perm += 'd';
  }
  perm += 'e';  // any folder that exists can be entered
  if (hasAll(rights, kDirRemove)) {
    perm += 'f';
  }
  if (hasAll(rights, kDirList)) {
    perm += 'l';
  }
  if (hasAll(rights, kDirCreate)) {
    perm += 'm';
  }
  if ((rights & (kFileDelete | kDirRemove)) != 0) {
    perm += 'p';
  }
  return perm;
}

std::string machineLine(const MachineEntry& entry, std::uint32_t selected) {
  std::string line;
  if ((selected & kFactType) != 0) {
    line += "type=";
    line += typeText(entry.type);
    line += ';';
  }
  // Size is written only for files. Size, modify and unique appear only when the entry carries
  // file-system information; type and perm never need it.
  const PathInfo* info = entry.info ? &*entry.info : nullptr;
  if ((selected & kFactSize) != 0 && info != nullptr && entry.type == MachineEntryType::kFile) {
    line += "size=" + std::to_string(info->size) + ';';
  }
  if ((selected & kFactModify) != 0 && info != nullptr) {
    line += "modify=" + machineTime(info->modified) + ';';
  }
  if ((selected & kFactPerm) != 0) {
    line += "perm=" + permFact(entry.type, entry.rights) + ';';
  }
  if ((selected & kFactUnique) != 0 && info != nullptr) {
    // Device and inode in hex, joined by "U": device 0x803 and inode 0x1a2b give "803U1a2b". Two
    // 64-bit values take at most 33 characters, within the buffer.
    char unique[48];
    std::snprintf(unique, sizeof unique, "%llxU%llx", static_cast<unsigned long long>(info->device),
                  static_cast<unsigned long long>(info->inode));
    line += "unique=";
    line += unique;
    line += ';';
  }
  // The name follows a single space, appended as it stands.
  line += ' ';
  line += entry.name;
  return line;
}

std::string machineTime(std::time_t time) {
  std::tm utc{};
  // A time that gmtime_r cannot convert is written as the epoch, 19700101000000.
  if (::gmtime_r(&time, &utc) == nullptr) {
    utc = std::tm{};
    utc.tm_mday = 1;
    utc.tm_year = 70;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::optional<std::time_t> parseMachineTime(std::string_view text) {
  // The digits read as YYYYMMDDHHMMSS, with an optional fraction after them.
  constexpr std::size_t kDigits = 14;
  if (text.size() < kDigits) {
    return std::nullopt;
  }
  if (text.size() > kDigits) {
    // Up to nanoseconds; a dot with no digit after it is no fraction.
    const std::string_view fraction = text.substr(kDigits);
    // The fraction is only checked and then dropped, so whole seconds come back.
    if (fraction.size() < 2 || fraction.size() > 10 || fraction[0] != '.') {
      return std::nullopt;
    }
    for (const char c : fraction.substr(1)) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
    }
  }
  unsigned value[kDigits];
  for (std::size_t i = 0; i < kDigits; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    value[i] = static_cast<unsigned>(text[i] - '0');
  }
  const auto number = [&value](std::size_t at, std::size_t count) {
    unsigned n = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      n = n * 10 + value[i];
    }
    return n;
  };
  const std::int64_t year = number(0, 4);
  const unsigned month = number(4, 2);
  const unsigned day = number(6, 2);
  const unsigned hour = number(8, 2);
  const unsigned minute = number(10, 2);
  const unsigned second = number(12, 2);
  // The month test runs first, so daysInMonth never indexes outside its table. Second 60 admits a
  // leap second, which the sum below carries into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  // Days times 86400 plus the time of day: the day after the epoch at 01:00:30 gives 86400 + 3600
  // + 30 = 90030.
  const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                               static_cast<std::int64_t>(second);
  return static_cast<std::time_t>(seconds);
}

}  // namespace vemo
