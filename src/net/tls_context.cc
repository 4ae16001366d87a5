// TlsContext: building the OpenSSL server context.
#include "net/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace vemo {
namespace {

constexpr char kSessionIdContext[] = "VemoFTP";

// Called just before a session ticket is sealed. Under TLS 1.3 a resumed session is
// copied into a new one for the new tickets, carrying the resumed token: that token is
// read first, then the ticket gets this connection's. Under TLS 1.2 a resumed session
// keeps its token (it may be the shared one of the session cache).
// The end of the certificate's validity in seconds since 1970; 0 when it cannot be read.
std::int64_t validUntil(SSL_CTX* ctx) {
  const X509* certificate = SSL_CTX_get0_certificate(ctx);
  const ASN1_TIME* notAfter = certificate != nullptr ? X509_get0_notAfter(certificate) : nullptr;
  std::tm parts{};
  if (notAfter == nullptr || ASN1_TIME_to_tm(notAfter, &parts) != 1) {
    return 0;
  }
  return static_cast<std::int64_t>(::timegm(&parts));
}

int sealTicket(SSL* ssl, void*) {
  auto* stamp = static_cast<TicketStamp*>(SSL_get_ex_data(ssl, kSessionTokenSlot));
  SSL_SESSION* session = SSL_get_session(ssl);
  if (stamp == nullptr || session == nullptr) {
    return 1;
  }
  const bool resumed = SSL_session_reused(ssl) == 1;
  if (resumed && !stamp->resumedRead) {
    stamp->resumedToken = ticketToken(session);
    stamp->resumedRead = true;
  }
  if (stamp->token.empty() || (resumed && SSL_version(ssl) < TLS1_3_VERSION)) {
    return 1;
  }
  return SSL_SESSION_set1_ticket_appdata(session, stamp->token.data(), stamp->token.size());
}

}  // namespace

void SslDeleter::operator()(SSL* ssl) const {
  SSL_free(ssl);
}

void SslContextDeleter::operator()(SSL_CTX* context) const {
  SSL_CTX_free(context);
}

std::string ticketToken(const SSL_SESSION* session) {
  void* data = nullptr;
  std::size_t length = 0;
  if (SSL_SESSION_get0_ticket_appdata(const_cast<SSL_SESSION*>(session), &data, &length) != 1 ||
      data == nullptr) {
    return {};
  }
  return std::string(static_cast<const char*>(data), length);
}

std::string takeTlsError(const std::string& fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) {
    return fallback;
  }
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

net::Result<std::shared_ptr<TlsContext>> TlsContext::load(const std::string& certificateFile,
                                                          const std::string& keyFile) {
  ERR_clear_error();
  SslContextPtr context(SSL_CTX_new(TLS_server_method()));
  if (!context) {
    return net::Status::failure(EPROTO, takeTlsError("cannot make a TLS context"));
  }
  SSL_CTX* ctx = context.get();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return net::Status::failure(EPROTO, takeTlsError("cannot limit the TLS versions"));
  }
  // Renegotiation would let a read need a write (and the reverse) in the middle of the
  // session; nothing of FTP needs it.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile.c_str()) != 1) {
    return net::Status::failure(EPROTO, "cannot use the certificate " + certificateFile + ": " +
                                            takeTlsError("unreadable"));
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return net::Status::failure(
        EPROTO, "cannot use the key " + keyFile + ": " + takeTlsError("unreadable"));
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return net::Status::failure(
        EPROTO, "the key " + keyFile + " does not belong to the certificate " + certificateFile);
  }
  // Data connections resume the control connection's session: by session id from the
  // cache (TLS 1.2 clients without tickets) or by ticket.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
  SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>(kSessionIdContext),
                                 sizeof kSessionIdContext - 1);
  SSL_CTX_set_timeout(ctx, kSessionLifetimeSeconds);
  SSL_CTX_set_session_ticket_cb(ctx, &sealTicket, nullptr, nullptr);
  const std::int64_t notAfter = validUntil(ctx);
  return std::make_shared<TlsContext>(Made{}, std::move(context), notAfter);
}

SslPtr TlsContext::newConnection() const {
  return SslPtr(SSL_new(context_.get()));
}

bool TlsContext::firstDownloadOn(bool kernel) const {
  std::atomic<bool>& seen = kernel ? kernelPathSeen_ : bufferPathSeen_;
  return !seen.exchange(true, std::memory_order_relaxed);
}

std::string certificateExpiryNotice(std::int64_t notAfter, std::int64_t now) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  if (notAfter == 0 || notAfter - now > kCertificateWarningDays * kDay) {
    return "";
  }
  const std::time_t end = static_cast<std::time_t>(notAfter);
  std::tm parts{};
  char when[32] = {};
  ::gmtime_r(&end, &parts);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &parts);
  if (notAfter <= now) {
    return std::string("TLS certificate expired on ") + when +
           ": clients that check it refuse it until a renewed one is installed (SIGHUP loads it)";
  }
  const std::int64_t days = (notAfter - now) / kDay;
  return std::string("TLS certificate expires on ") + when + " (" +
         (days == 0 ? std::string("within a day")
                    : "in " + std::to_string(days) + (days == 1 ? " day" : " days")) +
         "): renew it (SIGHUP loads the renewed one)";
}

}  // namespace vemo
