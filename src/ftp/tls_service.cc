// TlsService: choosing, making and loading the certificate.
#include "ftp/tls_service.h"

#include <unistd.h>

#include <utility>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "net/tls_certificate.h"
#include "platform/file_util.h"
#include "platform/install_files.h"

namespace vemo {
namespace {

// Reading one byte less than the buffer keeps a terminating NUL even if the name is cut short; the
// result, empty on failure, names the made certificate.
std::string machineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

}  // namespace

std::shared_ptr<const TlsContext> TlsService::load(SettingsStore& settings,
                                                   std::string& description) {
  std::string certificateFile = settings.GetString(kSettingTlsCertFile);
  std::string keyFile = settings.GetString(kSettingTlsKeyFile);
  std::shared_ptr<const TlsContext> loaded;
  // A key file without a certificate file yields no context, and nothing is made.
  if (certificateFile.empty() && !keyFile.empty()) {
    description = "a key file is named but no certificate file";
  } else {
    if (certificateFile.empty()) {
      const std::string folder = settings.GetString(kSettingInstallPath);
      certificateFile = folder + kCertificateFileName;
      keyFile = folder + kKeyFileName;
      // A named file that is missing is an error to report, never replaced; the made
      // pair is made again when either half is gone.
      if (folder.empty()) {
        description = "no certificate is named and there is no install folder to make one in";
        certificateFile.clear();
      } else if (!pathExists(certificateFile) || !pathExists(keyFile)) {
        const net::Status made = makeSelfSignedCertificate(certificateFile, keyFile, machineName());
        if (!made.ok()) {
          description = made.message();
          certificateFile.clear();
        }
      }
    } else if (keyFile.empty()) {
      // With no key file named, the key is read from the certificate file itself.
      keyFile = certificateFile;
    }
    if (!certificateFile.empty()) {
      net::Result<std::shared_ptr<TlsContext>> made = TlsContext::load(certificateFile, keyFile);
      if (made.ok()) {
        loaded = std::move(made).value();
      } else {
        description = made.message();
      }
    }
  }
  // On success the description names the certificate and replaces any earlier message.
  if (loaded) {
    description = "certificate " + certificateFile;
  }
  return loaded;
}

bool TlsService::reload(SettingsStore& settings, std::string& description) {
  // Loading runs outside the lock, so context() callers never wait on file reads or certificate
  // creation; a failed load stores null.
  std::shared_ptr<const TlsContext> loaded = load(settings, description);
  std::lock_guard guard(lock_);
  context_ = std::move(loaded);
  return context_ != nullptr;
}

bool TlsService::reloadKeeping(SettingsStore& settings, std::string& description) {
  std::shared_ptr<const TlsContext> loaded = load(settings, description);
  if (!loaded) {
    return false;
  }
  std::lock_guard guard(lock_);
  context_ = std::move(loaded);
  return true;
}

std::shared_ptr<const TlsContext> TlsService::context() const {
  std::lock_guard guard(lock_);
  // Returns a shared reference, so the caller keeps its context alive even after a reload replaces
  // it.
  return context_;
}

}  // namespace vemo
