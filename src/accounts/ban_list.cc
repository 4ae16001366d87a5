// BanList: the permanent IP blacklist, compared byte for byte.
#include "accounts/ban_list.h"

#include <algorithm>

namespace vemo {

bool BanList::contains(const std::string& ip) const {
  return std::find(entries_.begin(), entries_.end(), ip) != entries_.end();
}

void BanList::addUnique(const std::string& ip) {
  if (!contains(ip)) {
    entries_.push_back(ip);
  }
}

void BanList::append(const std::string& ip) {
  entries_.push_back(ip);
}

bool BanList::removeFirst(const std::string& ip) {
  auto it = std::find(entries_.begin(), entries_.end(), ip);
  if (it == entries_.end()) {
    return false;
  }
  entries_.erase(it);
  return true;
}

}  // namespace vemo
