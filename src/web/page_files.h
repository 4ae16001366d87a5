// The web administration page's files (HTML, style sheet, scripts), compiled into the
// module from src/web/page/ at build time, so the page ships with the module and is read
// from nowhere at run time: a request names a file of this table or gets 404, which
// leaves no path to walk out of it.
#pragma once

#include <cstddef>
#include <string_view>

namespace vemo::web {

struct PageFile {
  const char* path;  // the request path, "/index.html"
  const char* type;  // the media type
  const unsigned char* data;
  std::size_t size;
};

// Every file of the page, made at build time (page_embedded.cc).
extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

// The file a request path names ("/" is "/index.html"); null for any other path.
const PageFile* findPageFile(std::string_view path);

}  // namespace vemo::web
