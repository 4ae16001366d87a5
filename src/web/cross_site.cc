// The cross-site check of changes.
#include "web/cross_site.h"

#include <algorithm>
#include <cctype>

namespace vemo::web {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isRead(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

std::optional<std::string> crossSiteRefusal(const RequestOrigin& request) {
  if (isRead(request.method)) {
    return std::nullopt;
  }
  const std::string site = lower(request.fetchSite);
  if (!site.empty() && site != "same-origin" && site != "none") {
    return "a change from another site (Sec-Fetch-Site: " + request.fetchSite + ") is refused";
  }
  if (!request.origin.empty()) {
    const std::string own = (request.tls ? "https://" : "http://") + lower(request.host);
    if (lower(request.origin) != own) {
      return "a change from another origin (" + request.origin + ") is refused";
    }
  }
  return std::nullopt;
}

}  // namespace vemo::web
