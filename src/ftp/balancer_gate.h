// BalancerGate: the server's side of the PROXY protocol. With "ProxyProtocol" on, every
// connection (control, implicit TLS, passive data) must come from a balancer that
// "ProxyFrom" lists and open with a PROXY header; the header's client is then the
// connection's address for everything that follows. The settings are read at each
// connection, so a change applies to the next one.
#pragma once

#include <optional>
#include <string>

#include "net/address_blocks.h"
#include "net/proxy_header.h"
#include "net/socket.h"

namespace vemo {

struct ServerServices;

class BalancerGate {
 public:
  // A balancer's header must be whole within this time.
  static constexpr int kHeaderTimeoutMs = 5000;

  // Reads the settings now: whether the protocol is on, and the balancers.
  explicit BalancerGate(const ServerServices& services);

  bool on() const { return on_; }
  // With the protocol on: whether `peer` is one of the balancers. Without: always true.
  bool admits(const std::string& peer) const;

  struct Arrival {
    bool ok = false;     // a client to serve: `client` is its address
    bool local = false;  // the balancer's own check (LOCAL): answer it, then close
    std::string client;
  };
  // Takes the header off `socket`, accepted from the balancer `balancer`. A header that
  // does not come whole in time, or is not one, is written to the text log with the
  // reason (`where` names the port kind: "control", "data") and answers not ok.
  Arrival takeHeader(Socket& socket, const std::string& balancer, const char* where) const;

  // Writes why a connection from `peer` is refused: it is not one of the balancers.
  void logStranger(const std::string& peer, const char* where) const;

 private:
  const ServerServices& services_;
  bool on_ = false;
  AddressBlocks balancers_;
};

}  // namespace vemo
