// Folder rights by name.
#include "core/folder_rights.h"

#include <array>

#include "accounts/account.h"

namespace vemo {
namespace {

// Pairs a right's word with its permission bit; the order of kRights fixes the order in which
// rightsText and rightNames write the names.
struct RightName {
  const char* name;
  std::uint32_t bit;
};

// In bit order: the four file rights, then the four folder rights.
constexpr std::array<RightName, 8> kRights = {{
    {"read", kFileRead},
    {"write", kFileWrite},
    {"delete", kFileDelete},
    {"append", kFileAppend},
    {"create", kDirCreate},
    {"list", kDirList},
    {"remove", kDirRemove},
    {"subdirs", kDirSubdirs},
}};

// Exact, case-sensitive match; an empty item (from "read,,list", a trailing comma or a lone sign)
// matches nothing and so makes applyRightsText fail.
std::optional<std::uint32_t> bitOf(const std::string& name) {
  for (const RightName& right : kRights) {
    if (name == right.name) {
      return right.bit;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> applyRightsText(const std::string& text, std::uint32_t current,
                                             std::string& error) {
  if (text == "none") {
    return 0;
  }
  // A plain list builds `exact` up from zero, so `current` plays no part in it, while edits change
  // a copy of `current`. Example: current read|list with "+write,-list" gives read|write, and
  // "write" alone gives write.
  std::uint32_t exact = 0;
  std::uint32_t result = current;
  bool sawPlain = false;
  bool sawEdit = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char sign = '\0';
    // Only a leading sign counts; "++read" leaves "+read", which no right is named.
    if (!item.empty() && (item[0] == '+' || item[0] == '-')) {
      sign = item[0];
      item.erase(0, 1);
    }
    const std::optional<std::uint32_t> bit = bitOf(item);
    if (!bit) {
      error = "unknown right '" + item + "'; rights are " + rightNames() + " (or none)";
      return std::nullopt;
    }
    if (sign == '\0') {
      sawPlain = true;
      exact |= *bit;
    } else {
      sawEdit = true;
      result = sign == '+' ? (result | *bit) : (result & ~*bit);
    }
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  // Both kinds are counted over the whole text, so "read,+write" is refused after every item has
  // been checked.
  if (sawPlain && sawEdit) {
    error = "rights are either a list (read,list) or edits (+write,-delete), not both";
    return std::nullopt;
  }
  return sawPlain ? exact : result;
}

std::string rightsText(std::uint32_t permissions) {
  std::string text;
  for (const RightName& right : kRights) {
    if ((permissions & right.bit) != 0) {
      text += text.empty() ? "" : ",";
      text += right.name;
    }
  }
  // An empty set is written "none", which applyRightsText reads back as 0, so what this writes can
  // be applied again unchanged.
  return text.empty() ? "none" : text;
}

std::string rightNames() {
  std::string names;
  for (const RightName& right : kRights) {
    names += names.empty() ? "" : ",";
    names += right.name;
  }
  return names;
}

}  // namespace vemo
