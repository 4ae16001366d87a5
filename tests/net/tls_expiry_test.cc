// The end of a certificate's validity as the server reads it, and what it tells the
// administrator as that end draws near or has passed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "net/tls_context.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// Seconds in a day: 24 × 60 × 60 = 86400. The certificates' validity offsets and the notice
// thresholds below are both built from it.
constexpr std::int64_t kDay = 24 * 60 * 60;

// With these deleters, unique_ptr frees the OpenSSL objects and closes the file on every exit from
// writeCertificate, including the early return a failed ASSERT makes.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes a self-signed certificate valid from a day ago until `validForSeconds` from now
// (negative: already expired), and its key.
void writeCertificate(const std::string& certificateFile, const std::string& keyFile,
                      long validForSeconds) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
  ASSERT_TRUE(key && certificate);
  // OpenSSL counts versions from zero, so 2 sets an X.509 v3 certificate.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
  // Validity starts a day back, so the certificate is already in force when the test loads it a
  // moment later.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kDay);
  // The end is set relative to the current time. A negative offset puts it in the past, which
  // gives an already expired certificate.
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validForSeconds);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("expiry.test"), -1, -1, 0);
  // Issuer equals subject, and the certificate is signed with its own key, which makes it
  // self-signed.
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key.get());
  ASSERT_GT(X509_sign(certificate.get(), key.get(), EVP_sha256()), 0);
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(certificateFile.c_str(), "w"));
  ASSERT_TRUE(out && PEM_write_X509(out.get(), certificate.get()) == 1);
  // The reset closes, and so flushes, the certificate file before the same holder opens the key
  // file.
  out.reset(std::fopen(keyFile.c_str(), "w"));
  ASSERT_TRUE(out && PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                          nullptr) == 1);
}

TEST(CertificateExpiryTest, TheServerReadsTheEndOfEachCertificateItLoads) {
  test::TempDir folder;
  const struct {
    long validFor;
    const char* noticeStart;  // "" for no notice
  } cases[] = {
      {-kDay, "TLS certificate expired on "},
      {5 * kDay, "TLS certificate expires on "},
      {60 * kDay, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.validFor);
    // Every case writes to the same two paths, overwriting the previous case's files before
    // loading.
    const std::string certificate = folder.path() + "/c.crt";
    const std::string key = folder.path() + "/c.key";
    writeCertificate(certificate, key, c.validFor);
    // The time is read after the certificate was written, so notAfter can fall a little before now
    // + validFor. The 5-second tolerance absorbs that gap.
    const std::int64_t now = std::time(nullptr);
    net::Result<std::shared_ptr<TlsContext>> loaded = TlsContext::load(certificate, key);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    EXPECT_NEAR(static_cast<double>((*loaded)->notAfter()), static_cast<double>(now + c.validFor),
                5.0);
    const std::string notice = certificateExpiryNotice((*loaded)->notAfter(), now);
    // For an empty noticeStart the zero-length prefix always matches, so the next check is what
    // tells "no notice" apart. For example, 60 days gives an empty notice.
    EXPECT_EQ(notice.substr(0, std::string(c.noticeStart).size()), c.noticeStart) << notice;
    EXPECT_EQ(notice.empty(), *c.noticeStart == '\0') << notice;
  }
}

TEST(CertificateExpiryTest, NoticesNameTheDateAndTheDaysLeft) {
  // A fixed clock makes the rendered dates and day counts reproducible.
  const std::int64_t now = 1'800'000'000;  // 2027-01-15 08:00 UTC
  const struct {
    std::int64_t notAfter;
    const char* notice;
  } cases[] = {
      {0, ""},  // unknown end: nothing to say
      {now + 15 * kDay, ""},
      {now + 14 * kDay + 1, ""},
      {now + 14 * kDay,
       "TLS certificate expires on 2027-01-29 08:00 UTC (in 14 days): renew it (SIGHUP loads the "
       "renewed one)"},
      {now + kDay,
       "TLS certificate expires on 2027-01-16 08:00 UTC (in 1 day): renew it (SIGHUP loads the "
       "renewed one)"},
      {now + 60,
       "TLS certificate expires on 2027-01-15 08:01 UTC (within a day): renew it (SIGHUP loads "
       "the renewed one)"},
      {now,
       "TLS certificate expired on 2027-01-15 08:00 UTC: clients that check it refuse it until a "
       "renewed one is installed (SIGHUP loads it)"},
  };
  for (const auto& c : cases) {
    // The failure message shows the offset from now, not the raw timestamp.
    EXPECT_EQ(certificateExpiryNotice(c.notAfter, now), c.notice) << c.notAfter - now;
  }
}

}  // namespace
}  // namespace vemo
