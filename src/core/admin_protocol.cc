// The admin channel's fields, records and line reader.
#include "core/admin_protocol.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "accounts/password_hash.h"
#include "core/admin_change.h"
#include "platform/clock.h"

namespace vemo::channel {
namespace {

// Escapes and fingerprints are written with upper-case digits only, but hexValue also reads lower
// case, so a peer may send "%2f" as well as "%2F".
constexpr char kHexDigits[] = "0123456789ABCDEF";
// The name, the password, six limits, two byte totals and the folder count; accountFields always
// writes these plus the two address-rule fields, 13 in all.
constexpr std::size_t kAccountFieldCount = 11;
// The address rules follow as two more fields; a peer of the version before sends none.
constexpr std::size_t kAddressRuleFieldCount = 2;

// A space must be escaped because fields are separated by single spaces, and '%' because it starts
// an escape; bytes 0x80 and above pass unchanged.
bool needsEscape(unsigned char byte) {
  return byte <= 0x20 || byte == '%' || byte == 0x7F;
}

// Returns -1 for anything but a hex digit of either case, which unescapeField treats as a broken
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// FNV-1a, 64 bits, as 16 hex digits: a change detector, not a secret.
std::string fingerprintOf(const std::vector<std::string>& lines) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::string& line : lines) {
    // Each line is hashed with a newline after it, so {"ab", "c"} and {"a", "bc"} give different
    // fingerprints.
    for (const char c : line + "\n") {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ULL;
    }
  }
  // Filled from the last digit backwards, lowest nibble first, so the text reads most significant
  // digit first and keeps its leading zeros.
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kHexDigits[hash & 0xF];
    hash >>= 4;
  }
  return text;
}

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

std::string signedNumber(std::int32_t value) {
  return std::to_string(value);
}

}  // namespace

// An empty text becomes a lone "%", since splitFields rejects an empty field; no non-empty text
// escapes to a lone "%", because every '%' it writes is followed by two hex digits. Example: "a
// b%" becomes "a%20b%25".
std::string escapeField(std::string_view text) {
  if (text.empty()) {
    return "%";
  }
  std::string field;
  field.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (needsEscape(byte)) {
      field += '%';
      field += kHexDigits[byte >> 4];
      field += kHexDigits[byte & 0xF];
    } else {
      field += c;
    }
  }
  return field;
}

// Reverses escapeField, but also accepts needless escapes: "%41" gives "A", so the field sent is
// not always the one escapeField would have written.
std::optional<std::string> unescapeField(std::string_view field) {
  if (field == "%") {
    return std::string();
  }
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte != '%') {
      if (needsEscape(byte)) {
        return std::nullopt;  // a raw blank or control byte has no place in a field
      }
      text += field[i];
      continue;
    }
    // The escape needs both field[i + 1] and field[i + 2]: in "a%4" (size 3, i = 1) 3 >= 3 rejects
    // the field.
    if (i + 2 >= field.size()) {
      return std::nullopt;
    }
    const int high = hexValue(field[i + 1]);
    const int low = hexValue(field[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    text += static_cast<char>(high << 4 | low);
    // Steps over the two hex digits; the loop's ++i then moves past the second.
    i += 2;
  }
  return text;
}

// No fields give "", which splitFields reads back as no fields; one empty field gives "%", read
// back as one empty field.
std::string joinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) {
      line += ' ';
    }
    line += escapeField(field);
  }
  return line;
}

// The head values come first, then every field in order; `head` is taken by value and returned
// with the rest appended.
std::vector<std::string> withHead(std::vector<std::string> head,
                                  const std::vector<std::string>& fields) {
  head.reserve(head.size() + fields.size());
  for (const std::string& field : fields) {
    head.push_back(field);
  }
  return head;
}

// A leading, trailing or doubled space makes an empty field between the blanks, which fails the
// whole line rather than being skipped.
std::optional<std::vector<std::string>> splitFields(std::string_view line) {
  std::vector<std::string> fields;
  if (line.empty()) {
    return fields;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(' ', start);
    // Without a further space the last field runs to the end of the line.
    const std::string_view field =
        line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (field.empty()) {
      return std::nullopt;
    }
    std::optional<std::string> text = unescapeField(field);
    if (!text) {
      return std::nullopt;
    }
    fields.push_back(std::move(*text));
    if (end == std::string_view::npos) {
      return fields;
    }
    start = end + 1;
  }
}

// from_chars takes no sign or leading blank, and the whole text must be digits; a value beyond 64
// bits is an error, and one above `max` is refused, e.g. "300" with max 0xFF. Leading zeros such
// as "007" are accepted.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || last != end || value > max) {
    return std::nullopt;
  }
  return value;
}

// from_chars accepts a leading '-' here but not '+'; a value outside the 32-bit range comes back
// as an error and is refused.
std::optional<std::int32_t> parseSigned32(std::string_view text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || last != end) {
    return std::nullopt;
  }
  return value;
}

// The password travels as it is only when it is carried or empty, so an empty password stays
// distinguishable from the stored-password mark.
std::vector<std::string> accountFields(const Account& account, PasswordField password) {
  const bool shown = password == PasswordField::kCarried || account.password.empty();
  return {account.name,
          shown ? account.password : std::string(kStoredPasswordMark),
          signedNumber(account.ratio),
          signedNumber(account.maxLogins),
          signedNumber(account.maxLoginsPerIp),
          signedNumber(account.timeoutSeconds),
          signedNumber(account.maxUploadKBps),
          signedNumber(account.maxDownloadKBps),
          number(account.bytesDownloaded()),
          number(account.bytesUploaded()),
          number(account.directories.size()),
          account.allowedAddresses,
          account.deniedAddresses};
}

std::vector<std::string> folderFields(const AccountDirectory& directory) {
  if (directory.quotaBytes == 0 && directory.quotaFiles == 0) {
    return {"folder", directory.path, number(directory.permissions)};
  }
  return {"folder", directory.path, number(directory.permissions), number(directory.quotaBytes),
          number(directory.quotaFiles)};
}

// `first` is the index of the account name, skipping any fields in front of it. With 11 fields the
// address rules keep the Account's own values; with 13 they are read too. Any other count is
// refused.
std::optional<Account> parseAccountFields(const std::vector<std::string>& fields, std::size_t first,
                                          std::size_t& folderCount) {
  const bool withRules = fields.size() == first + kAccountFieldCount + kAddressRuleFieldCount;
  if (fields.size() != first + kAccountFieldCount && !withRules) {
    return std::nullopt;
  }
  Account account(fields[first]);
  account.password = fields[first + 1];
  // In the order accountFields writes the limits, so fields first + 2 to first + 7 land on the
  // right members; the two lists must change together.
  std::int32_t Account::*const limits[] = {&Account::ratio,          &Account::maxLogins,
                                           &Account::maxLoginsPerIp, &Account::timeoutSeconds,
                                           &Account::maxUploadKBps,  &Account::maxDownloadKBps};
  std::size_t index = first + 2;
  for (std::int32_t Account::*limit : limits) {
    const std::optional<std::int32_t> value = parseSigned32(fields[index++]);
    if (!value) {
      return std::nullopt;
    }
    account.*limit = *value;
  }
  const auto max = std::numeric_limits<std::uint64_t>::max();
  const std::optional<std::uint64_t> downloaded = parseUnsigned(fields[index++], max);
  const std::optional<std::uint64_t> uploaded = parseUnsigned(fields[index++], max);
  // With first = 0 the totals were fields 8 and 9, this is field 10, and the address rules are
  // fields 11 and 12. The folder count may not exceed kMaxCommitLines.
  const std::optional<std::uint64_t> folders = parseUnsigned(fields[index], kMaxCommitLines);
  if (!downloaded || !uploaded || !folders) {
    return std::nullopt;
  }
  account.setBytesDownloaded(*downloaded);
  account.setBytesUploaded(*uploaded);
  folderCount = static_cast<std::size_t>(*folders);
  if (withRules) {
    account.allowedAddresses = fields[index + 1];
    account.deniedAddresses = fields[index + 2];
  }
  return account;
}

// Three fields when the folder has no quota, five with both quotas, matching folderFields; a
// five-field line with both quotas 0 reads the same as a three-field one. The permissions must fit
// in a byte.
std::optional<AccountDirectory> parseFolderFields(const std::vector<std::string>& fields) {
  if ((fields.size() != 3 && fields.size() != 5) || fields[0] != "folder" || fields[1].empty()) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> rights = parseUnsigned(fields[2], 0xFF);
  if (!rights) {
    return std::nullopt;
  }
  AccountDirectory directory{fields[1], static_cast<std::uint32_t>(*rights)};
  if (fields.size() == 5) {
    const std::optional<std::uint64_t> bytes = parseUnsigned(fields[3], kMaxFolderQuota);
    const std::optional<std::uint64_t> files = parseUnsigned(fields[4], kMaxFolderQuota);
    if (!bytes || !files) {
      return std::nullopt;
    }
    directory.quotaBytes = *bytes;
    directory.quotaFiles = *files;
  }
  return directory;
}

// Every kind other than int and bool is named "string", so settingKindNamed reads each name back
// to its kind.
const char* settingKindName(SettingKind kind) {
  switch (kind) {
    case SettingKind::kInt:
      return "int";
    case SettingKind::kBool:
      return "bool";
    default:
      return "string";
  }
}

// The match is exact and case-sensitive: "Int" is not a kind.
std::optional<SettingKind> settingKindNamed(std::string_view name) {
  for (const SettingKind kind : {SettingKind::kInt, SettingKind::kBool, SettingKind::kString}) {
    if (name == settingKindName(kind)) {
      return kind;
    }
  }
  return std::nullopt;
}

// Four fields: the name, the kind's name, the persistent flag and the value, with a bool as "1" or
// "0".
std::vector<std::string> settingFields(const Setting& record) {
  std::string value;
  switch (record.kind) {
    case SettingKind::kInt:
      value = signedNumber(record.intValue);
      break;
    case SettingKind::kBool:
      value = record.boolValue ? "1" : "0";
      break;
    case SettingKind::kString:
      value = record.stringValue;
      break;
  }
  return {record.name, settingKindName(record.kind), record.persistent ? "1" : "0", value};
}

// The value must suit the kind: a 32-bit number for int, "0" or "1" for bool, any text for string
// (an empty one arrives as "%"). The members the kind does not use keep the Setting's defaults.
std::optional<Setting> parseSettingFields(const std::vector<std::string>& fields,
                                          std::size_t first) {
  if (fields.size() != first + 4 || fields[first].empty()) {
    return std::nullopt;
  }
  const std::optional<SettingKind> kind = settingKindNamed(fields[first + 1]);
  const std::string& persistent = fields[first + 2];
  if (!kind || (persistent != "0" && persistent != "1")) {
    return std::nullopt;
  }
  Setting record;
  record.name = fields[first];
  record.kind = *kind;
  record.persistent = persistent == "1";
  const std::string& value = fields[first + 3];
  if (*kind == SettingKind::kInt) {
    const std::optional<std::int32_t> number = parseSigned32(value);
    if (!number) {
      return std::nullopt;
    }
    record.intValue = *number;
  } else if (*kind == SettingKind::kBool) {
    if (value != "0" && value != "1") {
      return std::nullopt;
    }
    record.boolValue = value == "1";
  } else {
    record.stringValue = value;
  }
  return record;
}

std::string accountFingerprint(const Account& account) {
  std::vector<std::string> fields = accountFields(account);
  // Fields 8 and 9 are the downloaded and uploaded totals in accountFields' order; zeroing them
  // lets a transfer leave the fingerprint alone, while any change to the limits, rules or folders,
  // including their order, alters it.
  fields[8] = fields[9] = "0";  // the totals move on their own
  std::vector<std::string> lines = {joinFields(fields)};
  for (const AccountDirectory& directory : account.directories) {
    lines.push_back(joinFields(folderFields(directory)));
  }
  return fingerprintOf(lines);
}

// Seven fields: the word "quota", the path, the two quotas, the two amounts used and whether they
// were measured.
std::vector<std::string> quotaUsageFields(const FolderQuotaUsage& usage) {
  return {"quota",
          usage.path,
          number(usage.quotaBytes),
          number(usage.quotaFiles),
          number(usage.usedBytes),
          number(usage.usedFiles),
          usage.measured ? "1" : "0"};
}

std::optional<FolderQuotaUsage> parseQuotaUsageFields(const std::vector<std::string>& fields) {
  if (fields.size() != 7 || fields[0] != "quota" || fields[1].empty() ||
      (fields[6] != "1" && fields[6] != "0")) {
    return std::nullopt;
  }
  FolderQuotaUsage usage;
  usage.path = fields[1];
  // The same order as quotaUsageFields writes them: fields 2 to 5.
  std::uint64_t* const numbers[] = {&usage.quotaBytes, &usage.quotaFiles, &usage.usedBytes,
                                    &usage.usedFiles};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<std::uint64_t> value =
        parseUnsigned(fields[2 + i], std::numeric_limits<std::uint64_t>::max());
    if (!value) {
      return std::nullopt;
    }
    *numbers[i] = *value;
  }
  usage.measured = fields[6] == "1";
  return usage;
}

// The kind and the persistent flag are hashed with the value, so changing either changes the
// fingerprint even when the value text stays the same.
std::string settingFingerprint(const Setting& record) {
  return fingerprintOf({joinFields(settingFields(record))});
}

// Any activity but downloading or uploading is sent as "idle", and readStatusLine reads any text
// but those two back as idle.
const char* activityName(SessionActivity activity) {
  switch (activity) {
    case SessionActivity::kDownloading:
      return "downloading";
    case SessionActivity::kUploading:
      return "uploading";
    default:
      return "idle";
  }
}

// One server line, one store line, then a line per session and a line per node. The server line
// ends with the server's own clock, so a reader measures the times it gets against that clock
// rather than its own.
std::vector<std::vector<std::string>> statusLines(const ServerStatus& status, std::time_t now) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back({"server", status.running ? "running" : "stopped",
                   number(static_cast<std::uint64_t>(status.startTime)), number(status.port),
                   number(status.downRate), number(status.upRate),
                   number(static_cast<std::uint64_t>(now))});
  lines.push_back(
      {"store", status.store.kind, status.store.where, status.store.reachable ? "1" : "0",
       number(static_cast<std::uint64_t>(status.store.unreachableSince)), status.store.detail});
  for (const SessionStatus& session : status.sessions) {
    lines.push_back({"session", number(session.id), session.userName, session.loggedIn ? "1" : "0",
                     session.peerAddress, number(static_cast<std::uint64_t>(session.connectTime)),
                     session.currentDirectory, activityName(session.activity), session.fileName,
                     number(session.downRate), number(session.upRate)});
    // The node field is added only when the session names one, so a session on an unshared store
    // keeps 11 fields.
    if (!session.node.empty()) {
      lines.back().push_back(session.node);
    }
  }
  for (const NodeStatus& node : status.nodes) {
    lines.push_back({"node", node.id, node.address,
                     number(static_cast<std::uint64_t>(node.started)),
                     number(static_cast<std::uint64_t>(node.leaseUntil)), node.own ? "1" : "0",
                     number(node.sessions)});
  }
  return lines;
}

// Reads one status line, recognised by its first word and field count; server and store lines
// overwrite their parts of `status`, while session and node lines are appended. False for an
// unknown or malformed line, with `status` left as it was.
bool readStatusLine(const std::vector<std::string>& fields, ServerStatus& status,
                    std::time_t& now) {
  const auto max64 = std::numeric_limits<std::uint64_t>::max();
  const auto timeMax = static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max());
  if (fields.size() == 7 && fields[0] == "server") {
    const auto start = parseUnsigned(fields[2], timeMax);
    const auto port = parseUnsigned(fields[3], 0xFFFF);
    const auto down = parseUnsigned(fields[4], max64);
    const auto up = parseUnsigned(fields[5], max64);
    const auto clock = parseUnsigned(fields[6], timeMax);
    if (!start || !port || !down || !up || !clock) {
      return false;
    }
    // Only "running" counts as running; any other text reads as stopped.
    status.running = fields[1] == "running";
    status.startTime = static_cast<std::time_t>(*start);
    status.port = static_cast<std::uint16_t>(*port);
    status.downRate = *down;
    status.upRate = *up;
    now = static_cast<std::time_t>(*clock);
    return true;
  }
  if (fields.size() == 6 && fields[0] == "store") {
    const auto since = parseUnsigned(fields[4], timeMax);
    // The reachable flag must be "0" or "1", whereas a session's logged-in field below counts only
    // "1" as true and any other text as false.
    if (!since || (fields[3] != "0" && fields[3] != "1")) {
      return false;
    }
    status.store.kind = fields[1];
    status.store.where = fields[2];
    status.store.reachable = fields[3] == "1";
    status.store.unreachableSince = static_cast<std::time_t>(*since);
    status.store.detail = fields[5];
    return true;
  }
  if (fields.size() == 7 && fields[0] == "node") {
    const auto started = parseUnsigned(fields[3], timeMax);
    const auto lease = parseUnsigned(fields[4], timeMax);
    const auto sessions = parseUnsigned(fields[6], 0xFFFFFFFF);
    if (!started || !lease || !sessions || (fields[5] != "0" && fields[5] != "1")) {
      return false;
    }
    NodeStatus node;
    node.id = fields[1];
    node.address = fields[2];
    node.started = static_cast<std::time_t>(*started);
    node.leaseUntil = static_cast<std::time_t>(*lease);
    node.own = fields[5] == "1";
    node.sessions = static_cast<std::uint32_t>(*sessions);
    status.nodes.push_back(std::move(node));
    return true;
  }
  // A twelfth field: the session's node, on a store several servers share.
  if ((fields.size() == 11 || fields.size() == 12) && fields[0] == "session") {
    const auto id = parseUnsigned(fields[1], 0xFFFFFFFF);
    const auto connected = parseUnsigned(fields[5], timeMax);
    // A session's rates are bounded to 32 bits, while the server line's totals take the full 64.
    const auto down = parseUnsigned(fields[9], 0xFFFFFFFF);
    const auto up = parseUnsigned(fields[10], 0xFFFFFFFF);
    if (!id || !connected || !down || !up) {
      return false;
    }
    SessionStatus session;
    session.id = static_cast<std::uint32_t>(*id);
    session.userName = fields[2];
    session.loggedIn = fields[3] == "1";
    session.peerAddress = fields[4];
    session.connectTime = static_cast<std::time_t>(*connected);
    session.currentDirectory = fields[6];
    session.fileName = fields[8];
    session.downRate = static_cast<std::uint32_t>(*down);
    session.upRate = static_cast<std::uint32_t>(*up);
    session.activity = fields[7] == "downloading" ? SessionActivity::kDownloading
                       : fields[7] == "uploading" ? SessionActivity::kUploading
                                                  : SessionActivity::kIdle;
    if (fields.size() == 12) {
      session.node = fields[11];
    }
    status.sessions.push_back(std::move(session));
    return true;
  }
  return false;
}

// Any kind not listed is named "other".
const char* eventKindName(StatusEventKind kind) {
  switch (kind) {
    case StatusEventKind::kServer:
      return "server";
    case StatusEventKind::kCommand:
      return "command";
    case StatusEventKind::kReply:
      return "reply";
    case StatusEventKind::kReplyError:
      return "error";
    default:
      return "other";
  }
}

// The kind goes out as its number, not as the name eventKindName gives it.
std::vector<std::string> eventFields(const StatusEvent& event) {
  return {"event", number(event.sequence), number(static_cast<std::uint32_t>(event.kind)),
          event.text};
}

std::optional<StatusEvent> parseEventFields(const std::vector<std::string>& fields) {
  if (fields.size() != 4 || fields[0] != "event") {
    return std::nullopt;
  }
  const auto sequence = parseUnsigned(fields[1], std::numeric_limits<std::uint64_t>::max());
  const auto kind = parseUnsigned(fields[2], 0xFFFFFFFF);
  if (!sequence || !kind) {
    return std::nullopt;
  }
  StatusEvent event;
  event.sequence = *sequence;
  event.kind = static_cast<StatusEventKind>(*kind);  // unknown kinds pass as they came
  event.text = fields[3];
  return event;
}

// Returns a line already buffered when one is complete; otherwise reads more and loops. Bytes
// after the returned line stay in buffer_ for the next call. A partial line left when the peer
// closes is not returned.
LineReader::Result LineReader::next(std::string& line) {
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    // A newline counts only before maxLineBytes_: with a limit of 10, "abc\n" gives "abc", but a
    // newline at index 10 means an overlong line.
    if (end != std::string::npos && end < maxLineBytes_) {
      line.assign(buffer_, 0, end);
      buffer_.erase(0, end + 1);
      // Dropping a final carriage return accepts both "\r\n" and "\n" line ends.
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return Result::kLine;
    }
    // With no acceptable newline, a buffer that has reached the limit can only hold an overlong
    // line.
    if (buffer_.size() >= maxLineBytes_) {
      return Result::kTooLong;
    }
    if (deadlineMs_ != 0) {
      const std::uint64_t now = monotonicMilliseconds();
      const int left =
          now >= deadlineMs_
              ? 0
              : static_cast<int>(std::min<std::uint64_t>(deadlineMs_ - now, 24 * 3600 * 1000));
      if (left == 0 || !socket_.waitReadable(left).ok()) {
        failure_ = net::Status::failure(EAGAIN);  // the deadline has come
        return Result::kFailed;
      }
    }
    char chunk[16384];
    // Reading at most the room left keeps buffer_ within maxLineBytes_; since the check above, the
    // room is at least one byte.
    const std::size_t room = std::min(sizeof chunk, maxLineBytes_ - buffer_.size());
    const net::Result<std::size_t> received = socket_.receive(chunk, room);
    if (!received.ok()) {
      // A receive interrupted by a signal is retried.
      if (received.error() == EINTR) {
        continue;
      }
      failure_ = received.status();
      return Result::kFailed;
    }
    if (*received == 0) {
      return Result::kClosed;
    }
    buffer_.append(chunk, *received);
  }
}

}  // namespace vemo::channel
