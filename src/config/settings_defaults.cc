// The table of default settings and the start-up walk over it.
#include "config/settings_defaults.h"

#include <array>

#include "config/settings_names.h"
#include "platform/install_files.h"

namespace vemo {
namespace {

constexpr SettingKind kInt = SettingKind::kInt;
constexpr SettingKind kBool = SettingKind::kBool;
constexpr SettingKind kString = SettingKind::kString;

// name, kind, int, bool, text, text is a file in the install folder, saved
// Settings added later go at the end, so a file saved before keeps its lines in order.
constexpr std::array<DefaultSetting, 56> kDefaults{{
    {kSettingInstallPath, kString, 0, false, "", true, false},
    {kSettingWindowOpen, kBool, 0, false, nullptr, false, false},
    {kSettingWindowMade, kBool, 0, false, nullptr, false, false},
    {kSettingBinLogPath, kString, 0, false, kTransferLogFileName, true, false},
    {kSettingFirstTime, kBool, 0, true, nullptr, false, true},
    {kSettingServerActive, kBool, 0, false, nullptr, false, true},
    {kSettingPort, kInt, 21, false, nullptr, false, true},
    {kSettingStatisticsPeriod, kInt, 0, false, nullptr, false, true},
    {kSettingMaxUsers, kInt, 0, false, nullptr, false, true},
    {kSettingMaxDown, kInt, 0, false, nullptr, false, true},
    {kSettingMaxUp, kInt, 0, false, nullptr, false, true},
    {kSettingTextLogEnabled, kBool, 0, true, nullptr, false, true},
    {kSettingLogPath, kString, 0, false, kTextLogFileName, true, true},
    {kSettingGreeting, kString, 0, false, "", false, true},
    {kSettingGoodbye, kString, 0, false, "", false, true},
    {kSettingAutoBan, kBool, 0, false, nullptr, false, true},
    {kSettingAutoBanAttempts, kInt, 0, false, nullptr, false, true},
    {kSettingAutoBanSpan, kInt, 0, false, nullptr, false, true},
    {kSettingAutoBanDuration, kInt, 0, false, nullptr, false, true},
    {kSettingAdminSocket, kString, 0, false, kAdminSocketFileName, true, true},
    {kSettingListenAddress, kString, 0, false, "::", false, true},
    {kSettingPassivePortFirst, kInt, 49152, false, nullptr, false, true},
    {kSettingPassivePortLast, kInt, 65535, false, nullptr, false, true},
    {kSettingPassiveAddress, kString, 0, false, "", false, true},
    {kSettingLoginDelay, kInt, 1000, false, nullptr, false, true},
    {kSettingLoginTimeout, kInt, 60, false, nullptr, false, true},
    {kSettingLoginCommands, kInt, 50, false, nullptr, false, true},
    {kSettingTlsCertFile, kString, 0, false, "", false, true},
    {kSettingTlsKeyFile, kString, 0, false, "", false, true},
    {kSettingTlsForLogin, kBool, 0, false, nullptr, false, true},
    {kSettingTlsForData, kBool, 0, false, nullptr, false, true},
    {kSettingTlsDataFreshSessions, kBool, 0, false, nullptr, false, true},
    {kSettingTlsImplicitPort, kInt, 0, false, nullptr, false, true},
    // 256 bytes per second over a minute (15 KiB a minute): a 2,400-baud modem still
    // moves four times that, so no client that is really reading trips it, while one
    // that reads a byte now and then to dodge the stall limit is cut off within minutes.
    {kSettingMinTransferRate, kInt, 256, false, nullptr, false, true},
    {kSettingMinTransferRateSeconds, kInt, 60, false, nullptr, false, true},
    {kSettingReversiblePasswords, kBool, 0, false, nullptr, false, true},
    {kSettingPasswordHashCost, kInt, kPasswordHashCostDefault, false, nullptr, false, true},
    {kSettingLoginCacheSeconds, kInt, 180, false, nullptr, false, true},
    {kSettingStore, kString, 0, false, "", false, true},
    {kSettingLanguage, kString, 0, false, kLanguageChinese, false, true},
    // 64 MiB is about a million records: months of a busy server's statistics in the
    // live file, read in well under a second. Nine rotated files keep ten times that, and
    // the log's room on disk is bounded at 640 MiB.
    {kSettingTransferLogMaxSize, kInt, 65536, false, nullptr, false, true},
    {kSettingTransferLogKeep, kInt, 9, false, nullptr, false, true},
    {kSettingProxyProtocol, kBool, 0, false, nullptr, false, true},
    {kSettingProxyFrom, kString, 0, false, "", false, true},
    {kSettingWebAdminAddress, kString, 0, false, "", false, true},
    {kSettingWebAdminPlainHttp, kBool, 0, false, nullptr, false, true},
    {kSettingMetricsAddress, kString, 0, false, "", false, true},
    {kSettingWebAdminIdleSeconds, kInt, 900, false, nullptr, false, true},
    {kSettingHookCommand, kString, 0, false, "", false, true},
    {kSettingHookEvents, kString, 0, false, "*", false, true},
    {kSettingHookTimeout, kInt, 30, false, nullptr, false, true},
    {kSettingHookConcurrency, kInt, 2, false, nullptr, false, true},
    {kSettingWebhookUrl, kString, 0, false, "", false, true},
    {kSettingWebhookSecret, kString, 0, false, "", false, true},
    {kSettingWebhookEvents, kString, 0, false, "*", false, true},
    // Five minutes: a change made beside the server counts soon enough for a quota, while
    // a large folder is not read over and over.
    {kSettingQuotaRescanSeconds, kInt, 300, false, nullptr, false, true},
}};

}  // namespace

std::span<const DefaultSetting> defaultSettings() {
  return kDefaults;
}

std::string defaultStringValue(const DefaultSetting& entry, const std::string& installFolder) {
  const std::string text = entry.text == nullptr ? std::string() : std::string(entry.text);
  return entry.inInstallFolder ? installFolder + text : text;
}

void setDefaultIn(std::vector<Setting>& records, const DefaultSetting& entry,
                  const std::string& installFolder) {
  switch (entry.kind) {
    case SettingKind::kInt:
      setIntIn(records, entry.name, entry.intValue, entry.persistent);
      break;
    case SettingKind::kBool:
      setBoolIn(records, entry.name, entry.boolValue, entry.persistent);
      break;
    case SettingKind::kString:
      setStringIn(records, entry.name, defaultStringValue(entry, installFolder), entry.persistent);
      break;
  }
}

void applyDefaultSettings(SettingsStore& store, const std::string& installFolder) {
  store.update([&installFolder](std::vector<Setting>& records) {
    for (const DefaultSetting& entry : kDefaults) {
      setDefaultIn(records, entry, installFolder);
    }
  });
}

}  // namespace vemo
