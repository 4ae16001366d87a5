// BanList: the permanent IP blacklist, compared byte for byte.
#include "accounts/ban_list.h"

#include <algorithm>

namespace vemo {

// Keeps the entries in order for listing, plus a count per address, so contains() never has to
// walk the vector.
void BanList::addUnique(const std::string& ip) {
  if (!contains(ip)) {
    append(ip);
  }
}

void BanList::append(const std::string& ip) {
  entries_.push_back(ip);
  ++counts_[ip];
}

bool BanList::removeFirst(const std::string& ip) {
  auto it = std::find(entries_.begin(), entries_.end(), ip);
  if (it == entries_.end()) {
    return false;
  }
  entries_.erase(it);
  const auto count = counts_.find(ip);
  // An address appended twice stays banned until its last copy is removed.
  if (count != counts_.end() && --count->second == 0) {
    counts_.erase(count);
  }
  return true;
}

void BanList::clear() {
  entries_.clear();
  counts_.clear();
}

}  // namespace vemo
