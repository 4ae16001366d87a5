// Making the self-signed certificate with OpenSSL's own calls.
#include "net/tls_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <memory>

#include "net/tls_context.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

// Ten years of 365 days, leap days not counted.
constexpr long kValidSeconds = 10L * 365 * 24 * 60 * 60;
// notBefore is set one hour before now.
constexpr long kBackdateSeconds = 60 * 60;  // clients whose clocks run a little behind
// Drawn with no fixed top bit, the serial is a positive number below 2^127, so its DER encoding
// needs at most 16 bytes.
constexpr int kSerialBits = 127;
constexpr char kOrganisation[] = "Vemo FTP Server";

// Lets each OpenSSL free function serve as a unique_ptr deleter, so every early return frees what
// was made.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

bool setRandomSerial(X509* certificate) {
  // The random number is written into the serial number the certificate already holds.
  BignumPtr serial(BN_new());
  return serial && BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

bool setName(X509* certificate, const std::string& commonName) {
  X509_NAME* name = X509_get_subject_name(certificate);
  const auto add = [name](const char* field, const std::string& value) {
    // Length -1 takes the text up to its NUL; location -1 appends the entry after those already in
    // the name.
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                      0) == 1;
  };
  // The issuer is set to the subject name, which is what makes the certificate self-signed.
  return add("O", kOrganisation) && add("CN", commonName) &&
         X509_set_issuer_name(certificate, name) == 1;
}

bool addExtensions(X509* certificate, const std::string& hostName) {
  X509V3_CTX context;
  // The certificate is both issuer and subject here, so keyid:always finds its issuer key
  // identifier in the subject key identifier added earlier in the loop; that entry has to come
  // first.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
  if (!hostName.empty() && hostName != "localhost") {
    names = "DNS:" + hostName + "," + names;
  }
  const struct {
    int nid;
    std::string value;
  } extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyCertSign"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
      {NID_subject_alt_name, names},
  };
  for (const auto& extension : extensions) {
    ExtensionPtr made(
        X509V3_EXT_conf_nid(nullptr, &context, extension.nid, extension.value.c_str()));
    if (!made || X509_add_ext(certificate, made.get(), -1) != 1) {
      return false;
    }
  }
  return true;
}

CertificatePtr makeCertificate(EVP_PKEY* key, const std::string& hostName) {
  CertificatePtr certificate(X509_new());
  const std::string commonName = hostName.empty() ? std::string("localhost") : hostName;
  // Version value 2 denotes X.509 v3, which extensions require. Signing comes last because the
  // signature covers every field set before it.
  if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
      !setRandomSerial(certificate.get()) ||
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdateSeconds) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidSeconds) == nullptr ||
      X509_set_pubkey(certificate.get(), key) != 1 || !setName(certificate.get(), commonName) ||
      !addExtensions(certificate.get(), hostName) ||
      X509_sign(certificate.get(), key, EVP_sha256()) == 0) {
    return nullptr;
  }
  return certificate;
}

// The PEM text `write` puts into a memory buffer; empty when it fails.
template <typename Write>
std::string pemText(Write write) {
  BioPtr buffer(BIO_new(BIO_s_mem()));
  if (!buffer || !write(buffer.get())) {
    return {};
  }
  char* data = nullptr;
  // data points into the buffer's own memory, so it is copied into the string before the buffer is
  // freed on return.
  const long length = BIO_ctrl(buffer.get(), BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

net::Status makeSelfSignedCertificate(const std::string& certificateFile,
                                      const std::string& keyFile, const std::string& hostName) {
  // A P-256 elliptic-curve key; it is also the key that signs the certificate.
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) {
    return net::Status::failure(EPROTO,
                                "cannot make a key: " + takeTlsError("key generation failed"));
  }
  const CertificatePtr certificate = makeCertificate(key.get(), hostName);
  if (!certificate) {
    return net::Status::failure(EPROTO,
                                "cannot make a certificate: " + takeTlsError("signing failed"));
  }
  const std::string keyText = pemText([&key](BIO* out) {
    return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  const std::string certificateText =
      pemText([&certificate](BIO* out) { return PEM_write_bio_X509(out, certificate.get()) == 1; });
  // Both texts are made before either file is written, so a PEM failure leaves both files
  // untouched.
  if (keyText.empty() || certificateText.empty()) {
    return net::Status::failure(EIO, "cannot write the key or the certificate as PEM");
  }
  // The key goes first. If its write fails, the certificate file is never touched.
  if (!replaceFileAtomically(keyFile, keyText, 0600)) {
    return net::Status::failure(EIO, "cannot write " + keyFile);
  }
  if (!replaceFileAtomically(certificateFile, certificateText, 0644)) {
    return net::Status::failure(EIO, "cannot write " + certificateFile);
  }
  return {};
}

}  // namespace vemo
