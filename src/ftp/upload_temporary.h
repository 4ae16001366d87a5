// Uploads that replace a file are written to a hidden temporary beside it first; these
// names are never listed and no command reaches them.
#pragma once

#include <string_view>

namespace vemo {

inline constexpr std::string_view kUploadTemporaryPrefix = ".vemo-upload-";

inline bool isUploadTemporaryName(std::string_view name) {
  return name.substr(0, kUploadTemporaryPrefix.size()) == kUploadTemporaryPrefix;
}

}  // namespace vemo
