// WebCertificate: the certificate chain and key the web administration's TLS handshakes
// present, read from the FTPS files and swappable while the server runs: each handshake
// takes the pair current when it begins, so a reload reaches the connections to come.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <string>

namespace vemo {

class WebCertificate {
 public:
  WebCertificate() = default;
  WebCertificate(const WebCertificate&) = delete;
  WebCertificate& operator=(const WebCertificate&) = delete;

  // Reads the PEM chain and key and checks that they match; the old pair stays on failure.
  bool load(const std::string& certificateFile, const std::string& keyFile, std::string& error);
  // Makes `context` (TLS 1.2 and up) present the current pair at each handshake.
  void install(SSL_CTX& context);

 private:
  struct Pair;
  static int presentCurrent(SSL* ssl, void* self);

  std::mutex lock_;  // guards current_; a leaf
  std::shared_ptr<const Pair> current_;
};

}  // namespace vemo
