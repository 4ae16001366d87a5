// The names of the settings the server reads and writes. Names are exact and
// case-sensitive; "..." (text logging on or off) is the one name that is not a word.
#pragma once

namespace vemo {

inline constexpr char kSettingInstallPath[] = "InstallPath";
// Run-time flags, never saved: the window is on screen; a window object has been made.
inline constexpr char kSettingWindowOpen[] = "MainDialog";
inline constexpr char kSettingWindowMade[] = "MainDialogAlloc";
inline constexpr char kSettingBinLogPath[] = "BinLogPath";
inline constexpr char kSettingFirstTime[] = "FirstTime";
// The server is to run (started at start-up when Yes).
inline constexpr char kSettingServerActive[] = "Active";
inline constexpr char kSettingPort[] = "Port";
// The period the statistics page last showed (its choice index).
inline constexpr char kSettingStatisticsPeriod[] = "Stats";
inline constexpr char kSettingMaxUsers[] = "MaxUsers";
inline constexpr char kSettingMaxDown[] = "MaxDown";
inline constexpr char kSettingMaxUp[] = "MaxUp";
// The text log is written (its saved name is "...").
inline constexpr char kSettingTextLogEnabled[] = "...";
inline constexpr char kSettingLogPath[] = "LogPath";
inline constexpr char kSettingGreeting[] = "Greeting";
inline constexpr char kSettingGoodbye[] = "Bye";
// Auto-ban: on or off; failed logins that ban; the span (seconds) they are counted over;
// how long (seconds) the ban lasts.
inline constexpr char kSettingAutoBan[] = "AutoBan";
inline constexpr char kSettingAutoBanAttempts[] = "Attempts";
inline constexpr char kSettingAutoBanSpan[] = "Span";
inline constexpr char kSettingAutoBanDuration[] = "Duration";
// Where the running module serves the admin channel that vemo-admin speaks to; empty:
// no channel.
inline constexpr char kSettingAdminSocket[] = "AdminSocket";
// The address the listener binds: "::" (every IPv6 and IPv4 address), "0.0.0.0" (every
// IPv4 address) or one numeric address of this machine.
inline constexpr char kSettingListenAddress[] = "ListenAddress";
// The ports passive data connections (PASV, EPSV) listen on, first and last included.
inline constexpr char kSettingPassivePortFirst[] = "PassivePortFirst";
inline constexpr char kSettingPassivePortLast[] = "PassivePortLast";
// The address PASV replies announce: a numeric IPv4 address or a host name, looked up
// at each PASV; empty for the address the client reached the server on.
inline constexpr char kSettingPassiveAddress[] = "PassiveAddress";
// Added after the first release; they follow the older names in a saved file.
// Milliseconds before a failed password is answered.
inline constexpr char kSettingLoginDelay[] = "LoginDelay";
// A session that has not logged in ends after this many seconds, or with the line after
// this many lines (0 or less: no limit).
inline constexpr char kSettingLoginTimeout[] = "LoginTimeout";
inline constexpr char kSettingLoginCommands[] = "LoginCommands";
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
// The slowest a transfer (listing, download, upload) may move: a peer that moves fewer
// than MinTransferRate bytes per second, averaged over MinTransferRateSeconds, is cut
// off with 426. 0 or less: no floor.
inline constexpr char kSettingMinTransferRate[] = "MinTransferRate";
inline constexpr char kSettingMinTransferRateSeconds[] = "MinTransferRateSeconds";
// Key of the accounts file. Not among the defaults: the accounts code supplies its
// built-in value when the setting is missing or empty, so a default settings file
// never names it.
inline constexpr char kSettingAccountsKey[] = "AccountsKey";
// Passwords are stored as yescrypt hashes of this cost (libxcrypt's range, its default in
// the middle); Yes keeps them as given instead, for an administrator who reads them back.
inline constexpr char kSettingReversiblePasswords[] = "ReversiblePasswords";
inline constexpr char kSettingPasswordHashCost[] = "PasswordHashCost";
inline constexpr int kPasswordHashCostLeast = 1;
inline constexpr int kPasswordHashCostMost = 11;
inline constexpr int kPasswordHashCostDefault = 5;
// How long a login verified against a hash is remembered (as a keyed digest, in memory),
// so that a client logging in again pays for the hash once; 0: never remembered.
inline constexpr char kSettingLoginCacheSeconds[] = "LoginCacheSeconds";
inline constexpr int kLoginCacheSecondsMost = 3600;
// Where the accounts, totals, bans and transfer records are kept: "" for the files in the
// install folder, or a PostgreSQL connection string. Read at start.
inline constexpr char kSettingStore[] = "Store";
// Yes: start, stop, logins, bans and errors also go to the system journal (or syslog).
// Not among the defaults either: a settings file that does not name it means No.
inline constexpr char kSettingJournal[] = "Journal";
// The language of the texts for the local user (status lines, menu, welcome, window):
// "zh" (Simplified Chinese, as always) or "en" (English). FTP replies stay English
// whatever it says. Read at start.
inline constexpr char kSettingLanguage[] = "Language";
inline constexpr char kLanguageChinese[] = "zh";
inline constexpr char kLanguageEnglish[] = "en";
// The transfer log is rotated by the server once it would grow past TransferLogMaxSize KiB
// (0: never): VemoFTP.binlog becomes VemoFTP.binlog.1, the older ones move up a number, and
// TransferLogKeep rotated files are kept.
inline constexpr char kSettingTransferLogMaxSize[] = "TransferLogMaxSize";
inline constexpr char kSettingTransferLogKeep[] = "TransferLogKeep";
inline constexpr int kTransferLogMaxSizeMost = 4 * 1024 * 1024;  // 4 GiB
inline constexpr int kTransferLogKeepMost = 1000;

// Yes: every connection (control, implicit TLS, passive data) comes through a TCP
// balancer that opens it with a PROXY header (form 1 or 2) naming the client; the header's
// address is then the client's everywhere. Only the balancers ProxyFrom lists (addresses
// and CIDR blocks, IPv4 and IPv6, separated by commas) may connect.
inline constexpr char kSettingProxyProtocol[] = "ProxyProtocol";
inline constexpr char kSettingProxyFrom[] = "ProxyFrom";
// The web administration (HTTPS, with the FTPS certificate and key): "HOST:PORT", IPv6 as
// "[ADDRESS]:PORT"; empty: off. WebAdminPlainHttp serves it without TLS, honoured only on
// a loopback address. MetricsAddress: a second address serving /metrics alone, without a
// login (empty: /metrics only on the web administration's address, after a login).
inline constexpr char kSettingWebAdminAddress[] = "WebAdminAddress";
inline constexpr char kSettingWebAdminPlainHttp[] = "WebAdminPlainHttp";
inline constexpr char kSettingMetricsAddress[] = "MetricsAddress";
// How long a web administration session lasts without a request, in seconds.
inline constexpr char kSettingWebAdminIdleSeconds[] = "WebAdminIdleSeconds";
inline constexpr int kWebAdminIdleSecondsLeast = 5;
inline constexpr int kWebAdminIdleSecondsMost = 24 * 60 * 60;

// Event hooks: HookCommand (a JSON array of strings, the program first, run without a
// shell; empty: off) runs for each event HookEvents names ("*" or names separated by
// commas), at most HookConcurrency at once, each killed after HookTimeout seconds.
// WebhookUrl (empty: off) is posted a JSON document for each event WebhookEvents names,
// signed with WebhookSecret (HMAC-SHA256; empty: unsigned), from a queue kept on disk.
inline constexpr char kSettingHookCommand[] = "HookCommand";
inline constexpr char kSettingHookEvents[] = "HookEvents";
inline constexpr char kSettingHookTimeout[] = "HookTimeout";
inline constexpr char kSettingHookConcurrency[] = "HookConcurrency";
inline constexpr char kSettingWebhookUrl[] = "WebhookUrl";
inline constexpr char kSettingWebhookSecret[] = "WebhookSecret";
inline constexpr char kSettingWebhookEvents[] = "WebhookEvents";
// Seconds between two walks of every quota folder, which pick up what changed on the disk
// outside the server; 0: each folder is measured once, when the server starts.
inline constexpr char kSettingQuotaRescanSeconds[] = "QuotaRescanSeconds";
inline constexpr int kQuotaRescanSecondsMost = 86400;

}  // namespace vemo
