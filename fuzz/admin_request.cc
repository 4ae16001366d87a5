// The admin channel's requests as a local client sends them: lines cut from the socket
// (none at its bound or longer), split into percent-escaped fields, and read as the
// records of a commit or a reply. Fields joined again split to themselves; a record read
// and written again reads the same.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/admin_protocol.h"
#include "fuzz_check.h"
#include "net/socket.h"
#include "platform/file_descriptor.h"

namespace {

namespace channel = vemo::channel;
using Fields = std::vector<std::string>;

// A setting parsed from position first, written back and parsed from 0, must match in every field
// and in fingerprint. Input that doesn't parse as a setting is simply skipped.
void checkSetting(const Fields& fields, std::size_t first) {
  const std::optional<vemo::Setting> record = channel::parseSettingFields(fields, first);
  if (!record) {
    return;
  }
  const Fields written = channel::settingFields(*record);
  const std::optional<vemo::Setting> again = channel::parseSettingFields(written, 0);
  FUZZ_CHECK(again && again->name == record->name && again->kind == record->kind &&
             again->persistent == record->persistent && again->intValue == record->intValue &&
             again->boolValue == record->boolValue && again->stringValue == record->stringValue);
  FUZZ_CHECK(channel::settingFingerprint(*again) == channel::settingFingerprint(*record));
}

// An account parsed from fields must survive being written and read again with the same
// fingerprint and byte counters. The fields written from it must report zero for the folders
// count.
void checkAccount(const Fields& fields, std::size_t first) {
  std::size_t folders = 0;
  const std::optional<vemo::Account> account = channel::parseAccountFields(fields, first, folders);
  if (!account) {
    return;
  }
  // The folders count that parseAccountFields reports is checked against kMaxCommitLines.
  FUZZ_CHECK(folders <= channel::kMaxCommitLines);
  std::size_t foldersAgain = 0;
  const std::optional<vemo::Account> again =
      channel::parseAccountFields(channel::accountFields(*account), 0, foldersAgain);
  FUZZ_CHECK(again && foldersAgain == 0);
  FUZZ_CHECK(channel::accountFingerprint(*again) == channel::accountFingerprint(*account));
  FUZZ_CHECK(again->bytesDownloaded() == account->bytesDownloaded() &&
             again->bytesUploaded() == account->bytesUploaded());
}

void checkFields(const Fields& fields) {
  for (const std::string& field : fields) {
    // Every field must survive escaping and unescaping. After joining, no CR, LF or NUL may
    // remain, and splitting must give back exactly the fields.
    FUZZ_CHECK(channel::unescapeField(channel::escapeField(field)) == field);
  }
  const std::string joined = channel::joinFields(fields);
  FUZZ_CHECK(joined.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  FUZZ_CHECK(channel::splitFields(joined) == fields);

  // As the module and the tool read them, from every place a record may start.
  for (std::size_t first = 0; first <= fields.size() && first < 3; ++first) {
    checkSetting(fields, first);
    checkAccount(fields, first);
  }
  if (const auto folder = channel::parseFolderFields(fields)) {
    FUZZ_CHECK(folder->permissions <= 0xFF && !folder->path.empty());
    FUZZ_CHECK(channel::parseFolderFields(channel::folderFields(*folder)) == folder);
  }
  if (const auto event = channel::parseEventFields(fields)) {
    const auto again = channel::parseEventFields(channel::eventFields(*event));
    FUZZ_CHECK(again && again->sequence == event->sequence && again->kind == event->kind &&
               again->text == event->text);
  }
  vemo::ServerStatus status;
  std::time_t now = 0;
  if (channel::readStatusLine(fields, status, now) && !status.sessions.empty()) {
    const vemo::SessionStatus& session = status.sessions.back();
    // Compares fields[2] and fields[6]. This relies on a successful status read with a session
    // coming from at least seven fields.
    FUZZ_CHECK(session.userName == fields[2] && session.currentDirectory == fields[6]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // A small bound as well as the real one, so that long lines are met often.
  const std::size_t bound = input.ConsumeBool() ? channel::kMaxRequestLineBytes
                                                : input.ConsumeIntegralInRange<std::size_t>(1, 300);
  const std::string bytes = input.ConsumeRemainingBytesAsString();
  int ends[2];
  // A connected socket pair stands in for a client. All bytes are sent and the client end is
  // closed, so the reader always meets end of input rather than waiting.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return 0;
  }
  vemo::Socket client{vemo::FileDescriptor(ends[1])};
  vemo::Socket server{vemo::FileDescriptor(ends[0])};
  if (!client.sendAll(bytes.data(), bytes.size()).ok()) {
    return 0;
  }
  client.close();

  channel::LineReader reader(server, bound);
  std::size_t at = 0;
  std::string line;
  for (;;) {
    const channel::LineReader::Result result = reader.next(line);
    // The expected outcome is worked out from the raw bytes alone, and any CR counts toward the
    // bound. With bound 5 and "ab\r\ncdefgh", "ab\r" is 3 long, so kLine "ab"; then "cdefgh" is 6
    // long with no LF, so kTooLong.
    const std::size_t lf = bytes.find('\n', at);
    const std::size_t unterminated = (lf == std::string::npos ? bytes.size() : lf) - at;
    if (unterminated >= bound) {
      FUZZ_CHECK(result == channel::LineReader::Result::kTooLong);
      break;
    }
    if (lf == std::string::npos) {
      FUZZ_CHECK(result == channel::LineReader::Result::kClosed);
      break;
    }
    FUZZ_CHECK(result == channel::LineReader::Result::kLine);
    std::string expected = bytes.substr(at, lf - at);
    // Only one trailing CR is dropped from the expected line.
    if (!expected.empty() && expected.back() == '\r') {
      expected.pop_back();
    }
    FUZZ_CHECK(line == expected);
    at = lf + 1;
    // Only lines that split into fields are checked further.
    if (const std::optional<Fields> fields = channel::splitFields(line)) {
      checkFields(*fields);
    }
  }
  return 0;
}
