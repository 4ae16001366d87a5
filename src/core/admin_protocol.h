// The admin channel's wire format, shared by the module (which serves it) and vemo-admin
// (which speaks it).
//
// Version 1 is line-based. A request is one line "v1 VERB ARG..." (one request per
// connection); "commit" is followed by body lines and a line "end". A reply is any
// number of data lines, each naming its kind in its first field, and ends with a status
// line: "ok [TEXT]" or "error CODE TEXT". Fields are separated by one blank and each is
// percent-escaped (see escapeField). No line may reach kMaxRequestLineBytes on the way
// in, or kMaxReplyLineBytes on the way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account.h"
#include "config/settings_store.h"
#include "core/server_status.h"
#include "ftp/folder_quotas.h"
#include "ftp/session_registry.h"
#include "net/socket.h"

namespace vemo::channel {

inline constexpr char kVersion[] = "v1";
inline constexpr std::size_t kMaxRequestLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxCommitLines = 4096;
// What a whole request (its line and a commit's body) may take in memory, counted as its
// bytes and the per-field bookkeeping. Far above any real commit (every account and
// setting of a large server is well under a megabyte).
inline constexpr std::size_t kMaxRequestBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxReplyLineBytes = 1024 * 1024;
// Written in place of a fingerprint when the thing did not exist.
inline constexpr char kAbsent[] = "-";

// Error codes of the status line.
inline constexpr char kErrorBadRequest[] = "bad-request";  // malformed line or fields
inline constexpr char kErrorTooLarge[] = "too-large";      // a line or body over the bounds
inline constexpr char kErrorVersion[] = "version";         // not "v1"
inline constexpr char kErrorUnknown[] = "unknown-verb";
inline constexpr char kErrorDenied[] = "denied";      // a client of another user
inline constexpr char kErrorBusy[] = "busy";          // too many clients at once
inline constexpr char kErrorConflict[] = "conflict";  // changed by someone else meanwhile
inline constexpr char kErrorNotFound[] = "not-found";
inline constexpr char kErrorFailed[] = "failed";
inline constexpr char kErrorStopping[] = "stopping";  // the module is shutting down

// Bytes 0x00-0x20, '%' and 0x7F become %XX (upper-case hex); an empty field is "%".
std::string escapeField(std::string_view text);
// The inverse; null for a bad escape.
std::optional<std::string> unescapeField(std::string_view field);

// The fields of a line (without its LF) joined, and the line split again; null when a
// field is badly escaped or the line has empty fields.
std::string joinFields(const std::vector<std::string>& fields);
// `head` followed by `fields`: a record behind the words that say what it is for.
std::vector<std::string> withHead(std::vector<std::string> head,
                                  const std::vector<std::string>& fields);
std::optional<std::vector<std::string>> splitFields(std::string_view line);

// Numbers in fields: decimal, within the type; null otherwise.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max);
std::optional<std::int32_t> parseSigned32(std::string_view text);

// An account as fields: NAME PASSWORD RATIO MAXLOGINS MAXLOGINSPERIP TIMEOUT MAXUP
// MAXDOWN DOWNLOADED UPLOADED FOLDERCOUNT; the folders follow as lines
// "folder PATH RIGHTS [QUOTABYTES QUOTAFILES]" (the quota only when one is set). The byte totals
// travel for showing only; a commit never takes them. A stored password never leaves the server:
// PASSWORD is empty (none needed) or kStoredPasswordMark (one is set). In a commit's "put-user" it
// is a new password (or a hash from another server), empty for none, or the mark to keep the stored
// one.
enum class PasswordField {
  kMasked,   // the server's answers, fingerprints
  kCarried,  // a commit from a tool: the password as the tool holds it
};
std::vector<std::string> accountFields(const Account& account,
                                       PasswordField password = PasswordField::kMasked);
std::vector<std::string> folderFields(const AccountDirectory& directory);
// The account of `fields` from index `first`, with the number of folder lines that follow.
std::optional<Account> parseAccountFields(const std::vector<std::string>& fields, std::size_t first,
                                          std::size_t& folderCount);
std::optional<AccountDirectory> parseFolderFields(const std::vector<std::string>& fields);

// A setting as fields: NAME KIND(int|bool|string) PERSISTENT(1|0) VALUE.
std::vector<std::string> settingFields(const Setting& record);
std::optional<Setting> parseSettingFields(const std::vector<std::string>& fields,
                                          std::size_t first);
const char* settingKindName(SettingKind kind);
std::optional<SettingKind> settingKindNamed(std::string_view name);

// Short texts that change whenever what an administrator can edit changes (never the
// byte totals or login counters): a commit names the version it started from, and the
// module refuses it when the live one differs.
std::string accountFingerprint(const Account& account);
std::string settingFingerprint(const Setting& record);

// A quota folder's limits and usage ("quotas" answers one line each): "quota PATH
// QUOTABYTES QUOTAFILES USEDBYTES USEDFILES MEASURED(1|0)".
std::vector<std::string> quotaUsageFields(const FolderQuotaUsage& usage);
std::optional<FolderQuotaUsage> parseQuotaUsageFields(const std::vector<std::string>& fields);

// The status: "server RUNNING STARTTIME PORT DOWNRATE UPRATE NOW", "store KIND WHERE
// REACHABLE(1/0) UNREACHABLESINCE DETAIL" and one line per
// session "session ID USER LOGGEDIN ADDRESS CONNECTTIME FOLDER ACTIVITY FILE DOWN UP [NODE]"
// (NODE on a store several servers share), then one per node of such a cluster
// "node ID ADDRESS STARTED LEASEUNTIL OWN(1/0) SESSIONS".
std::vector<std::vector<std::string>> statusLines(const ServerStatus& status, std::time_t now);
// Fills `status` (and the module's clock) from one such line; false when it is neither.
bool readStatusLine(const std::vector<std::string>& fields, ServerStatus& status, std::time_t& now);
const char* activityName(SessionActivity activity);

// A status event: "event SEQUENCE KIND TEXT".
std::vector<std::string> eventFields(const StatusEvent& event);
std::optional<StatusEvent> parseEventFields(const std::vector<std::string>& fields);
// server, command, reply, error (StatusEventKind::kServer .. kReplyError); "other" beyond.
const char* eventKindName(StatusEventKind kind);

// Cuts LF-ended lines from a socket, none longer than a bound.
class LineReader {
 public:
  enum class Result {
    kLine,
    kClosed,   // the peer closed (or shut down) before a complete line
    kTooLong,  // the bound was reached without a LF
    kFailed,   // the receive failed or its wait ran out (see failure())
  };

  LineReader(Socket& socket, std::size_t maxLineBytes)
      : socket_(socket), maxLineBytes_(maxLineBytes) {}

  // From now on no line is waited for past `monotonicMs` (the monotonic clock's
  // milliseconds), however the bytes trickle in: one deadline for everything still to come.
  void setDeadline(std::uint64_t monotonicMs) { deadlineMs_ = monotonicMs; }

  // The next line, without its LF (and without a CR before it).
  Result next(std::string& line);
  // Why the last next() answered kFailed (timedOut() when its wait ran out).
  const net::Status& failure() const { return failure_; }

 private:
  Socket& socket_;
  const std::size_t maxLineBytes_;
  std::uint64_t deadlineMs_ = 0;  // 0: each receive waits as the socket says
  std::string buffer_;
  net::Status failure_;
};

}  // namespace vemo::channel
