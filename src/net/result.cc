// Status: the text of a failure.
#include "net/result.h"

#include <cstring>

namespace vemo::net {

std::string Status::message() const {
  if (ok()) {
    return {};
  }
  if (!detail_.empty()) {
    return detail_;
  }
  char buffer[128] = {};
  // The GNU strerror_r: its text, in `buffer` or a static string.
  return ::strerror_r(error_, buffer, sizeof buffer);
}

}  // namespace vemo::net
