// autoban-expiry: what a flood of failed logins costs the clients that come after it. The
// server's own account list (auto-ban on: Attempts 5, Span 60, Duration 1) takes the
// failures on a test clock; then the clock moves past every ban, and the admission of
// new clients is timed, as is the sweep that drops the stale entries apart from it.
// Prints one line per scenario of name=value figures.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_list.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/server_log.h"
#include "stopwatch.h"

namespace {

using vemo::bench::Stopwatch;

constexpr int kFailures = 100000;
constexpr int kAdmissions = 1000;

struct Figures {
  double recordSeconds = 0;
  double firstAdmissionMicros = 0;
  double medianAdmissionMicros = 0;
  double worstAdmissionMicros = 0;
  double sweepMillis = 0;
};

std::string addressOf(int n) {
  return "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
         std::to_string(n & 255);
}

// `distinctAddresses`: every failure from an address of its own (each banned at once with
// Attempts 1), else all from one address, as one client on one connection would send them.
Figures run(bool distinctAddresses) {
  vemo::SettingsStore settings;
  vemo::ServerLog log(settings);
  vemo::AccountList accounts(settings);
  settings.SetBool(vemo::kSettingAutoBan, true, false);
  settings.SetInt(vemo::kSettingAutoBanAttempts, distinctAddresses ? 1 : 5, false);
  settings.SetInt(vemo::kSettingAutoBanSpan, 60, false);
  settings.SetInt(vemo::kSettingAutoBanDuration, 1, false);
  std::time_t now = 1'000'000;
  accounts.setClock([&now] { return now; });

  Figures figures;
  Stopwatch watch;
  for (int i = 0; i < kFailures; ++i) {
    now = 1'000'000 + i / 4000;  // 4,000 failures a second, as a fast client sends them
    accounts.recordFailedLogin(distinctAddresses ? addressOf(i) : "127.0.0.1");
  }
  figures.recordSeconds = watch.seconds();

  now += 3600;  // every failure and every ban has run out
  std::vector<double> micros;
  for (int i = 0; i < kAdmissions; ++i) {
    watch.restart();
    if (!accounts.admitConnection(addressOf(0x800000 + i))) {
      throw std::runtime_error("a new address was refused");
    }
    micros.push_back(watch.seconds() * 1e6);
  }
  figures.firstAdmissionMicros = micros.front();
  std::sort(micros.begin(), micros.end());
  figures.medianAdmissionMicros = micros[micros.size() / 2];
  figures.worstAdmissionMicros = micros.back();

  watch.restart();
  accounts.expireAutoBans();
  figures.sweepMillis = watch.seconds() * 1e3;
  return figures;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "scenario=%s failures=%d record_s=%.3f first_admission_us=%.1f median_admission_us=%.1f "
      "worst_admission_us=%.1f sweep_ms=%.1f\n",
      name, kFailures, f.recordSeconds, f.firstAdmissionMicros, f.medianAdmissionMicros,
      f.worstAdmissionMicros, f.sweepMillis);
}

}  // namespace

int main() {
  try {
    print("one-address", run(false));
    print("distinct-addresses", run(true));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "autoban-expiry: %s\n", error.what());
    return 1;
  }
}
