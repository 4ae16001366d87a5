// TlsService: the TLS context of the running server. Each start of the FTP server
// reloads it from the settings, making the self-signed certificate in the install
// folder on the first start that names none. Sessions and data connections take a
// shared reference: a restart with other files leaves running sessions on the context
// their handshakes used (and whose tickets their data connections resume).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ftp/tls_session_owners.h"
#include "net/tls_context.h"

namespace vemo {

class SettingsStore;

class TlsService {
 public:
  // Loads the certificate and key the settings name, or the made pair (made first when
  // either file is missing). On success the new context replaces the current one and
  // `description` names the certificate; on failure there is no context (TLS is
  // unavailable until the next start) and `description` says why.
  bool reload(SettingsStore& settings, std::string& description);
  // As reload, but a failure leaves the current context in place (a reload while the
  // server runs must not take TLS away from the connections to come).
  bool reloadKeeping(SettingsStore& settings, std::string& description);
  // The current context; null when TLS is unavailable.
  std::shared_ptr<const TlsContext> context() const;
  // The logins that TLS session tokens belong to; kept across restarts, as the sessions
  // stay resumable under the context that made them.
  TlsSessionOwners& sessionOwners() { return sessionOwners_; }

 private:
  // The context the settings name (or the made pair); null with the reason.
  std::shared_ptr<const TlsContext> load(SettingsStore& settings, std::string& description);

  mutable std::mutex lock_;  // guards context_
  std::shared_ptr<const TlsContext> context_;
  TlsSessionOwners sessionOwners_;
};

}  // namespace vemo
