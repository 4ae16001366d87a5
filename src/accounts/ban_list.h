// BanList: the permanent IP blacklist. Not locked itself; the AccountList guards it.
// The listener asks about every accepted client, so the look-up does not walk the list.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace vemo {

class BanList {
 public:
  bool contains(const std::string& ip) const { return counts_.count(ip) != 0; }
  // The administrator's and the auto-ban's add: no duplicate entries.
  void addUnique(const std::string& ip);
  // The file loader's add: appended as is.
  void append(const std::string& ip);
  // Removes the first equal entry; false when there was none.
  bool removeFirst(const std::string& ip);
  void clear();
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::unordered_map<std::string, std::size_t> counts_;  // entries per address
};

}  // namespace vemo
