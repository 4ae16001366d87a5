// The deciphered accounts image: any bytes either parse or are refused (never a read past
// their end), and an image that parses, built again, parses to the same accounts and
// builds to the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/accounts_file.h"
#include "fuzz_check.h"

namespace {

bool sameAccount(const vemo::Account& a, const vemo::Account& b) {
  return a.name == b.name && a.password == b.password && a.directories == b.directories &&
         a.ratio == b.ratio && a.maxLogins == b.maxLogins && a.maxLoginsPerIp == b.maxLoginsPerIp &&
         a.timeoutSeconds == b.timeoutSeconds && a.maxUploadKBps == b.maxUploadKBps &&
         a.maxDownloadKBps == b.maxDownloadKBps && a.bytesDownloaded() == b.bytesDownloaded() &&
         a.bytesUploaded() == b.bytesUploaded();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  const std::optional<vemo::AccountsImage> parsed = vemo::parseAccountsImage(image);
  if (!parsed) {
    return 0;
  }
  // The mark and two counts, and per account two string ends and 44 bytes of numbers.
  FUZZ_CHECK(parsed->accounts.size() * 46 + 12 <= size);
  for (const vemo::Account& account : parsed->accounts) {
    FUZZ_CHECK(account.name.find('\0') == std::string::npos);
    FUZZ_CHECK(account.loggedInCount == 0 && account.ipLoginCounts.empty());
  }

  const std::string built =
      vemo::buildAccountsImage(parsed->accounts, parsed->banList, parsed->transferMark);
  const std::optional<vemo::AccountsImage> reread = vemo::parseAccountsImage(built);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->accounts.size() == parsed->accounts.size());
  for (std::size_t i = 0; i < parsed->accounts.size(); ++i) {
    FUZZ_CHECK(sameAccount(reread->accounts[i], parsed->accounts[i]));
  }
  FUZZ_CHECK(reread->banList == parsed->banList);
  FUZZ_CHECK(reread->transferMark.has_value() == parsed->transferMark.has_value());
  FUZZ_CHECK(!parsed->transferMark ||
             (reread->transferMark->length == parsed->transferMark->length &&
              reread->transferMark->fingerprint == parsed->transferMark->fingerprint));
  FUZZ_CHECK(vemo::buildAccountsImage(reread->accounts, reread->banList, reread->transferMark) ==
             built);
  // The zero padding the cipher adds is read past.
  std::string padded = built;
  padded.resize((padded.size() + 7) / 8 * 8, '\0');
  const std::optional<vemo::AccountsImage> fromPadded = vemo::parseAccountsImage(padded);
  FUZZ_CHECK(fromPadded && fromPadded->accounts.size() == parsed->accounts.size() &&
             fromPadded->banList == parsed->banList);
  return 0;
}
