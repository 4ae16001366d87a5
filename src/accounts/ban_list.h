// BanList: the permanent IP blacklist. Not locked itself; the AccountList guards it.
#pragma once

#include <string>
#include <vector>

namespace vemo {

class BanList {
 public:
  bool contains(const std::string& ip) const;
  // The administrator's add: no duplicate entries.
  void addUnique(const std::string& ip);
  // The auto-ban's and the file loader's add: appended as is.
  void append(const std::string& ip);
  // Removes the first equal entry; false when there was none.
  bool removeFirst(const std::string& ip);
  void clear() { entries_.clear(); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

}  // namespace vemo
