// Whether a request that changes something comes from another site. A browser names the
// site a request comes from (Sec-Fetch-Site, and Origin on every change); a change from
// any other site is refused whatever cookie it carries, so a page elsewhere cannot make
// an administrator's browser act (the CSRF token refuses it too; this refuses it first,
// login included). Scripts (curl, API tokens) send neither header and are not affected.
#pragma once

#include <optional>
#include <string>

namespace vemo::web {

struct RequestOrigin {
  std::string method;
  std::string host;       // the Host header
  std::string origin;     // the Origin header; empty when not sent
  std::string fetchSite;  // the Sec-Fetch-Site header; empty when not sent
  bool tls = true;        // served over HTTPS
};

// Why the request is refused; nothing when it may go on (a read, or a change from this
// site or from no site a browser names).
std::optional<std::string> crossSiteRefusal(const RequestOrigin& request);

}  // namespace vemo::web
