// The lookup in the page's table (the table itself is made at build time).
#include "web/page_files.h"

namespace vemo::web {

const PageFile* findPageFile(std::string_view path) {
  if (path == "/") {
    path = "/index.html";
  }
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    if (path == kPageFiles[i].path) {
      return &kPageFiles[i];
    }
  }
  return nullptr;
}

}  // namespace vemo::web
