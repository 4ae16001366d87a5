// The files of the install folder by name. Each name begins with "/", so that
// installFolder + name is the file's path.
#pragma once

namespace vemo {

// The install folder itself when the registry names none: this below the host's folder.
inline constexpr char kInstallFolderBelowHost[] = "/Plugins/Vemo FTP Server";

// The settings, saved at shut-down and at each commit.
inline constexpr char kSettingsFileName[] = "/VemoFTP.ini";
// The accounts, the blacklist and the account totals (encrypted).
inline constexpr char kAccountsFileName[] = "/VemoFTP.accounts";
// Held by the running server, and by vemo-admin while it writes the files.
inline constexpr char kLockFileName[] = "/VemoFTP.lock";
// The transfer log behind the statistics (the setting "BinLogPath" holds its path).
inline constexpr char kTransferLogFileName[] = "/VemoFTP.binlog";
// The access log when the settings name no other ("LogPath").
inline constexpr char kTextLogFileName[] = "/VemoFTP.log";
// The admin channel's socket when the settings name no other ("AdminSocket").
inline constexpr char kAdminSocketFileName[] = "/VemoFTP.sock";
// The self-signed certificate and its key, made on the first start that names none.
inline constexpr char kCertificateFileName[] = "/VemoFTP.crt";
inline constexpr char kKeyFileName[] = "/VemoFTP.key";

// The web administrators: names, password hashes and hashed API tokens (JSON, mode 0600).
inline constexpr char kWebAdminsFileName[] = "/VemoFTP.webadmins";
// The webhook events not yet delivered: one file per event, named by its place in line.
inline constexpr char kWebhookQueueFolderName[] = "/VemoFTP.webhooks";
// Beside the programs of a packaged service (not in an install folder): these programs are
// the service's, which has its own install folder and its own vemo-admin on the PATH.
inline constexpr char kServiceProgramMarker[] = "/service-program";
// The command that manages the packaged service.
inline constexpr char kServiceAdminCommand[] = "sudo vemo-admin";

}  // namespace vemo
