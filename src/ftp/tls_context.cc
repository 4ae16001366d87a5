// TlsContext: building the OpenSSL server context.
#include "ftp/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <utility>

namespace vemo {
namespace {

constexpr char kSessionIdContext[] = "VemoFTP";

// Called just before a session ticket is sealed: a control connection's tickets carry
// its token, which the data connections that resume them must present.
int sealTicket(SSL* ssl, void*) {
  const auto* token = static_cast<const std::string*>(SSL_get_ex_data(ssl, kSessionTokenSlot));
  SSL_SESSION* session = SSL_get_session(ssl);
  if (token != nullptr && !token->empty() && session != nullptr) {
    return SSL_SESSION_set1_ticket_appdata(session, token->data(), token->size());
  }
  return 1;
}

}  // namespace

void SslDeleter::operator()(SSL* ssl) const {
  SSL_free(ssl);
}

void SslContextDeleter::operator()(SSL_CTX* context) const {
  SSL_CTX_free(context);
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

std::shared_ptr<TlsContext> TlsContext::load(const std::string& certificateFile,
                                             const std::string& keyFile, std::string& error) {
  ERR_clear_error();
  SslContextPtr context(SSL_CTX_new(TLS_server_method()));
  if (!context) {
    error = takeTlsError("cannot make a TLS context");
    return nullptr;
  }
  SSL_CTX* ctx = context.get();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    error = takeTlsError("cannot limit the TLS versions");
    return nullptr;
  }
  // Renegotiation would let a read need a write (and the reverse) in the middle of the
  // session; nothing of FTP needs it.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile.c_str()) != 1) {
    error = "cannot use the certificate " + certificateFile + ": " + takeTlsError("unreadable");
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "cannot use the key " + keyFile + ": " + takeTlsError("unreadable");
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    error = "the key " + keyFile + " does not belong to the certificate " + certificateFile;
    ERR_clear_error();
    return nullptr;
  }
  // Data connections resume the control connection's session: by session id from the
  // cache (TLS 1.2 clients without tickets) or by ticket.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
  SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>(kSessionIdContext),
                                 sizeof kSessionIdContext - 1);
  SSL_CTX_set_timeout(ctx, kSessionLifetimeSeconds);
  SSL_CTX_set_session_ticket_cb(ctx, &sealTicket, nullptr, nullptr);
  return std::make_shared<TlsContext>(Made{}, std::move(context));
}

SslPtr TlsContext::newConnection() const {
  return SslPtr(SSL_new(context_.get()));
}

bool TlsContext::firstDownloadOn(bool kernel) const {
  std::atomic<bool>& seen = kernel ? kernelPathSeen_ : bufferPathSeen_;
  return !seen.exchange(true, std::memory_order_relaxed);
}

}  // namespace vemo
