// The web administration's certificate, swappable per handshake.
#include "web/web_tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>

namespace vemo {

// Owns one leaf certificate, its key and the extra chain certificates. Copying is deleted so the
// destructor frees each object exactly once. The OpenSSL free calls accept the null members a
// failed load leaves behind.
struct WebCertificate::Pair {
  Pair() = default;
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  ~Pair() {
    X509_free(certificate);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
  }
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509) * chain = nullptr;
};

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool WebCertificate::load(const std::string& certificateFile, const std::string& keyFile,
                          std::string& error) {
  auto pair = std::make_shared<Pair>();
  // The "e" mode flag is a glibc extension that opens with close-on-exec. Both files are opened
  // before either is checked, and when both are missing the error names the certificate file.
  const File chainFile(std::fopen(certificateFile.c_str(), "re"));
  const File keyStream(std::fopen(keyFile.c_str(), "re"));
  if (!chainFile || !keyStream) {
    error = "cannot read " + (chainFile ? keyFile : certificateFile);
    return false;
  }
  // The first PEM block is the server's own certificate. Every following block is pushed onto
  // chain until a read fails, which is how the end of the file is detected.
  pair->certificate = PEM_read_X509(chainFile.get(), nullptr, nullptr, nullptr);
  pair->chain = sk_X509_new_null();
  while (pair->certificate != nullptr && pair->chain != nullptr) {
    X509* next = PEM_read_X509(chainFile.get(), nullptr, nullptr, nullptr);
    if (next == nullptr) {
      break;
    }
    sk_X509_push(pair->chain, next);
  }
  ERR_clear_error();  // the end of the chain reads as an error
  pair->key = PEM_read_PrivateKey(keyStream.get(), nullptr, nullptr, nullptr);
  // A missing piece, or a key that does not belong to the leaf, rejects the whole load. The new
  // pair is then freed along with its shared pointer, and current_ is left as it was.
  if (pair->certificate == nullptr || pair->key == nullptr || pair->chain == nullptr ||
      X509_check_private_key(pair->certificate, pair->key) != 1) {
    ERR_clear_error();
    error = "the certificate " + certificateFile + " and the key " + keyFile +
            " cannot be read as a matching PEM pair";
    return false;
  }
  // Parsing happens outside the lock and only the pointer swap is guarded, so file reads never
  // block a handshake that is fetching the pair.
  std::lock_guard<std::mutex> guard(lock_);
  current_ = std::move(pair);
  return true;
}

void WebCertificate::install(SSL_CTX& context) {
  SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
  SSL_CTX_set_options(&context, SSL_OP_NO_RENEGOTIATION);
  // The callback receives `this`, so this object must outlive every context it is installed on.
  // One load then reaches all of those contexts.
  SSL_CTX_set_cert_cb(&context, &WebCertificate::presentCurrent, this);
}

int WebCertificate::presentCurrent(SSL* ssl, void* self) {
  auto* holder = static_cast<WebCertificate*>(self);
  std::shared_ptr<const Pair> pair;
  {
    std::lock_guard<std::mutex> guard(holder->lock_);
    // The pointer is copied under the lock and used after the lock is released. A concurrent load
    // can replace current_ while this handshake still holds the old pair alive. Returning 0 before
    // any successful load fails the handshake.
    pair = holder->current_;
  }
  if (!pair) {
    return 0;
  }
  return SSL_use_cert_and_key(ssl, pair->certificate, pair->key, pair->chain, 1) == 1 ? 1 : 0;
}

}  // namespace vemo
