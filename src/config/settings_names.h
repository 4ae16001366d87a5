// The names of the settings the server reads and writes. Names are exact and
// case-sensitive; "..." (text logging on or off) is the one name that is not a word.
#pragma once

namespace vemo {

inline constexpr char kSettingInstallPath[] = "InstallPath";
inline constexpr char kSettingMainDialog[] = "MainDialog";
inline constexpr char kSettingMainDialogAlloc[] = "MainDialogAlloc";
inline constexpr char kSettingBinLogPath[] = "BinLogPath";
inline constexpr char kSettingFirstTime[] = "FirstTime";
inline constexpr char kSettingActive[] = "Active";
inline constexpr char kSettingPort[] = "Port";
inline constexpr char kSettingStats[] = "Stats";
inline constexpr char kSettingMaxUsers[] = "MaxUsers";
inline constexpr char kSettingMaxDown[] = "MaxDown";
inline constexpr char kSettingMaxUp[] = "MaxUp";
inline constexpr char kSettingLogEnabled[] = "...";
inline constexpr char kSettingLogPath[] = "LogPath";
inline constexpr char kSettingGreeting[] = "Greeting";
inline constexpr char kSettingBye[] = "Bye";
inline constexpr char kSettingAutoBan[] = "AutoBan";
inline constexpr char kSettingAttempts[] = "Attempts";
inline constexpr char kSettingSpan[] = "Span";
inline constexpr char kSettingDuration[] = "Duration";
// TLS (FTPS). The certificate chain and key files (PEM); both empty: the self-signed
// pair the server makes in the install folder. A key left empty is read from the
// certificate file.
inline constexpr char kSettingTlsCertFile[] = "TlsCertFile";
inline constexpr char kSettingTlsKeyFile[] = "TlsKeyFile";
// USER and PASS only on a TLS control connection.
inline constexpr char kSettingTlsForLogin[] = "TlsForLogin";
// Data connections only under PROT P.
inline constexpr char kSettingTlsForData[] = "TlsForData";
// TLS data connections may open sessions of their own instead of resuming their control
// connection's (for clients that cannot resume). Off, as when missing: a connection
// that does not resume is refused, which keeps others from taking over a transfer.
inline constexpr char kSettingTlsDataFreshSessions[] = "TlsDataFreshSessions";
// A second port whose clients speak TLS from the first byte (implicit FTPS); 0: none.
inline constexpr char kSettingTlsImplicitPort[] = "TlsImplicitPort";
// Key of the accounts file. Not among the defaults: the accounts code supplies its
// built-in value when the setting is missing or empty, so a default settings file
// never names it.
inline constexpr char kSettingAccountsKey[] = "AccountsKey";

}  // namespace vemo
