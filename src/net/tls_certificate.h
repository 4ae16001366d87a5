// The self-signed certificate a server makes for itself when none is named, so that TLS
// works from the first start: a P-256 key and a certificate for the machine's name,
// localhost and the loopback addresses, valid for ten years. Clients cannot check it
// against an authority; an administrator who wants them to names a real one instead.
#pragma once

#include <string>

#include "net/result.h"

namespace vemo {

// Makes a new key and certificate and writes them as PEM: `keyFile` readable by the
// owner only (mode 0600), `certificateFile` by everyone; each file is replaced
// atomically, the key first. A failure (its message says why) when either cannot be made
// or written.
net::Status makeSelfSignedCertificate(const std::string& certificateFile,
                                      const std::string& keyFile, const std::string& hostName);

}  // namespace vemo
