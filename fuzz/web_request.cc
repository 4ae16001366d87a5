// The web administration's own handling of a request's path and headers (cpp-httplib
// parses the request; this is what we make of it): the page's file a path names, and the
// cross-site check of a change. A file is found only for its own exact name (or "/" for
// the index), a read is never refused, and a refusal always has its reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "web/cross_site.h"
#include "web/page_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Fields separated by line feeds: path, method, host, origin, Sec-Fetch-Site.
  std::string fields[5];
  std::size_t field = 0;
  for (const char c : text) {
    if (c == '\n' && field < 4) {
      ++field;
    } else {
      fields[field] += c;
    }
  }
  const vemo::web::PageFile* file = vemo::web::findPageFile(fields[0]);
  if (file != nullptr) {
    FUZZ_CHECK(fields[0] == file->path ||
               (fields[0] == "/" && std::string_view(file->path) == "/index.html"));
    FUZZ_CHECK(fields[0].find("..") == std::string::npos);
    FUZZ_CHECK(file->size > 0);
  }
  const vemo::web::RequestOrigin request{fields[1], fields[2], fields[3], fields[4], size % 2 == 0};
  const auto refusal = vemo::web::crossSiteRefusal(request);
  if (fields[1] == "GET" || fields[1] == "HEAD") {
    FUZZ_CHECK(!refusal);
  }
  if (refusal) {
    FUZZ_CHECK(!refusal->empty());
    FUZZ_CHECK(!fields[3].empty() || !fields[4].empty());
  }
  return 0;
}
