// hash-cost: what one login costs the server's account list, cold and warm. Times the
// verification of a password against the server's default hash (yescrypt at the cost
// given, 5 when none) and against a SHA-512 crypt hash (the one every peer checks in
// run.sh), each the median of several runs, then a repeated login that the login cache
// answers. Prints one line of name=value figures.
#include <crypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_list.h"
#include "accounts/password_hash.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/server_log.h"
#include "stopwatch.h"

namespace {

using vemo::bench::Stopwatch;

constexpr int kColdRuns = 15;
constexpr int kWarmRuns = 20000;
constexpr char kPassword[] = "bench password";

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median time of one verification against `stored`, in milliseconds.
double coldMillis(const std::string& stored) {
  std::vector<double> runs;
  for (int i = 0; i < kColdRuns; ++i) {
    Stopwatch watch;
    if (!vemo::passwordMatches(kPassword, stored)) {
      throw std::runtime_error("the password does not verify against " + stored);
    }
    runs.push_back(watch.seconds() * 1000.0);
  }
  return medianOf(runs);
}

std::string sha512crypt() {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    throw std::runtime_error("no SHA-512 crypt salt");
  }
  const auto work = std::make_unique<crypt_data>();
  const char* hash = crypt_r(kPassword, setting, work.get());
  if (hash == nullptr || hash[0] == '*') {
    throw std::runtime_error("no SHA-512 crypt hash");
  }
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int cost = argc > 1 ? std::atoi(argv[1]) : vemo::kPasswordHashCostDefault;
    const std::optional<std::string> yescrypt = vemo::hashPassword(kPassword, cost);
    if (!yescrypt) {
      throw std::runtime_error("no yescrypt hash at cost " + std::to_string(cost));
    }
    const double yescryptMs = coldMillis(*yescrypt);
    const double sha512Ms = coldMillis(sha512crypt());

    // A warm login: the account list's whole check, answered by the login cache.
    vemo::SettingsStore settings;
    settings.SetInt(vemo::kSettingLoginCacheSeconds, 180, true);
    vemo::ServerLog log(settings);
    vemo::AccountList accounts(settings);
    vemo::Account account("bench");
    account.password = *yescrypt;
    accounts.replaceAccounts({account});
    const std::string password = kPassword;
    if (accounts.checkLogin("bench", &password, "127.0.0.1") != vemo::kLoginAdmitted) {
      throw std::runtime_error("the first login was refused");
    }
    accounts.releaseLogin("bench", "127.0.0.1");
    Stopwatch watch;
    for (int i = 0; i < kWarmRuns; ++i) {
      accounts.checkLogin("bench", &password, "127.0.0.1");
      accounts.releaseLogin("bench", "127.0.0.1");
    }
    const double warmUs = watch.seconds() * 1e6 / kWarmRuns;
    std::printf("yescrypt_cost=%d cold_ms=%.2f sha512crypt_ms=%.2f warm_us=%.2f\n", cost,
                yescryptMs, sha512Ms, warmUs);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hash-cost: %s\n", error.what());
    return 1;
  }
}
