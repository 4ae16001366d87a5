// BalancerGate: who may connect through a balancer, and the header it sends.
#include "ftp/balancer_gate.h"

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/server_services.h"
#include "logs/server_log.h"
#include "net/proxy_reader.h"
#include "net/socket_address.h"

namespace vemo {

BalancerGate::BalancerGate(const ServerServices& services) : services_(services) {
  on_ = services.settings.GetBool(kSettingProxyProtocol);
  if (on_) {
    // A list the rules refused never gets stored; one that still cannot be read (a file
    // edited by hand) admits no balancer rather than every address.
    balancers_ = AddressBlocks::parse(services.settings.GetString(kSettingProxyFrom))
                     .value_or(AddressBlocks());
  }
}

bool BalancerGate::admits(const std::string& peer) const {
  if (!on_) {
    return true;
  }
  const std::optional<SocketAddress> address = SocketAddress::parse(peer);
  return address && balancers_.contains(*address);
}

void BalancerGate::logStranger(const std::string& peer, const char* where) const {
  services_.log.append("# " + std::string(where) + " connection from " + peer +
                       " refused: ProxyProtocol is on and it is not a balancer listed in "
                       "ProxyFrom " +
                       logTimestamp() + "\r\n");
}

BalancerGate::Arrival BalancerGate::takeHeader(Socket& socket, const std::string& balancer,
                                               const char* where) const {
  Arrival arrival;
  const net::Result<ProxyHeader> header = takeProxyHeader(socket, kHeaderTimeoutMs);
  if (!header.ok()) {
    services_.log.append("# " + std::string(where) + " connection from balancer " + balancer +
                         " refused: " + header.message() + " " + logTimestamp() + "\r\n");
    return arrival;
  }
  switch (header->command) {
    case ProxyHeader::Command::kLocal:
      arrival.local = true;
      return arrival;
    case ProxyHeader::Command::kProxy:
      arrival.client = header->source.text();
      break;
    case ProxyHeader::Command::kUnknown:
      arrival.client = balancer;  // the balancer could not say: its own address counts
      break;
  }
  arrival.ok = !arrival.client.empty();
  return arrival;
}

}  // namespace vemo
