// The fixed texts of FTP replies: every text more than one handler sends, and the named
// texts of the handlers, in one place so that one reply reads the same wherever it is
// sent. Codes are in reply_codes.h.
#pragma once

namespace vemo {

// Common answers of the handlers.
inline constexpr char kTextOk[] = "Ok.";
inline constexpr char kTextNoAccess[] = "No access.";
inline constexpr char kTextFileNotFound[] = "File not found.";
inline constexpr char kTextNoSuchDirectory[] = "No such directory.";
inline constexpr char kTextErrorAccessingFile[] = "Error accessing file.";
inline constexpr char kTextUnderUpload[] = "File is being uploaded; try again later.";
inline constexpr char kTextRenameSucceeded[] = "Rename succeeded.";
inline constexpr char kTextRenameFailed[] = "Rename failed.";
inline constexpr char kTextObsoleteCommand[] = "Obsolete command.";
inline constexpr char kTextNameTooLong[] = "File name too long.";

// Logging in.
// The reply every command that needs a login gives to a session without one.
inline constexpr char kTextLogInFirst[] = "Log in with USER and PASS first.";
// The reply to USER and PASS in clear when the settings require TLS for logins.
inline constexpr char kTextTlsBeforeLogin[] =
    "This server requires TLS for logins: send AUTH TLS first.";
inline constexpr char kTextAccountLimit[] =
    "Maximum number of users logged in for this account! Try again later.";
inline constexpr char kTextIpLimit[] = "Maximum number of connections from this IP address!";
inline constexpr char kTextPasswordWrong[] = "User or password not correct.";
inline constexpr char kTextClosedAfterFailures[] =
    "Too many failed logins; this address is banned and the connection closed.";
inline constexpr char kTextLoginTimedOut[] = "Not logged in in time.";
inline constexpr char kTextTooManyCommands[] = "Too many commands without logging in.";

// Opening data connections.
inline constexpr char kTextEpsvAllOnly[] = "Only EPSV may open data connections after EPSV ALL.";
inline constexpr char kTextNoPassivePort[] = "No passive port is free; try again later.";
inline constexpr char kTextNoDataConnection[] = "No TCP session established.";
inline constexpr char kTextProtectionRequired[] =
    "Data connections must be protected here: send PBSZ 0 and PROT P first.";
inline constexpr char kTextTlsDataFailed[] = "TLS handshake on the data connection failed.";
inline constexpr char kTextTlsNotResumed[] =
    "TLS data connection refused: it must resume a TLS session of this login.";

// The final reply of a transfer.
inline constexpr char kTextTransferOk[] = "File transfer ok.";
inline constexpr char kTextTransferAborted[] = "Connection closed; transfer aborted.";
inline constexpr char kTextTransferStalled[] = "No data moved for too long; transfer aborted.";
inline constexpr char kTextTransferTooSlow[] =
    "Data moved slower than the server's minimum rate; transfer aborted.";
inline constexpr char kTextLocalError[] = "Requested action aborted: local error in processing.";
inline constexpr char kTextUploadBusy[] =
    "Requested file action not taken: another upload to this file is running.";
// An upload that a folder's quota refuses or stops.
inline constexpr char kTextQuotaBytes[] = "Exceeded storage allocation.";
inline constexpr char kTextQuotaFiles[] =
    "Exceeded storage allocation: the folder holds as many files as its quota allows.";
inline constexpr char kTextFileChanged[] =
    "Requested action aborted: the file changed while it was sent; try again.";

}  // namespace vemo
