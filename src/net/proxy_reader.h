// Takes the PROXY header a balancer sends first off a freshly accepted connection, and
// not one byte more: what follows (FTP commands, a TLS handshake) stays on the socket for
// whoever reads it next. The wait is bounded, so a connection that sends nothing, or only
// part of a header, cannot hold its thread.
#pragma once

#include "net/proxy_header.h"
#include "net/result.h"
#include "net/socket.h"

namespace vemo {

// The header. A failure's message says why for the text log: ETIMEDOUT when no whole
// header came within `timeoutMs`, ECONNRESET when the peer closed before it was whole,
// EPROTO when the bytes are not a header (or a broken one), or the socket's own error.
// The socket's receive time limit is cleared again afterwards.
net::Result<ProxyHeader> takeProxyHeader(Socket& socket, int timeoutMs);

}  // namespace vemo
