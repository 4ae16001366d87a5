// TransferLog: the binary log of connections, logins and transfers (file from "BinLogPath").
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

enum TransferRecordType : std::uint32_t {
  kRecordConnection = 0,
  kRecordLogin = 1,
  kRecordLoginFailed = 2,
  kRecordDownload = 8,
  kRecordUpload = 9,
};

class ServerLog;
class SettingsStore;

// Where saved account totals stand in the transfer log: every download and upload record
// before `length` is counted in them, none after. `fingerprint` is of the bytes just
// before `length`, so that a log cut back or replaced since is not taken for the same one.
struct TransferLogMark {
  std::uint64_t length = 0;
  std::uint64_t fingerprint = 0;
};

class TransferLog {
 public:
  explicit TransferLog(SettingsStore& settings) : settings_(settings) {}
  TransferLog(const TransferLog&) = delete;
  TransferLog& operator=(const TransferLog&) = delete;

  // Appends one record stamped with the current time; `userName` for types 1, 2, 8, 9,
  // `fileName` (base name) and `bytes` (low 32 bits are stored) for 8 and 9. Safe from
  // any thread.
  void append(std::uint32_t type, const std::string& userName = {},
              const std::string& fileName = {}, std::uint64_t bytes = 0);
  // The same, stamped with `when`. A record is written whole or not at all.
  void appendAt(std::time_t when, std::uint32_t type, const std::string& userName = {},
                const std::string& fileName = {}, std::uint64_t bytes = 0);
  // Appends a transfer record and runs `count` (which adds the bytes to the account's
  // totals) in the same step, so that a mark never sees one without the other. `count`
  // runs even when the log is off or cannot be written: the live totals stay right.
  void appendCounted(std::uint32_t type, const std::string& userName, const std::string& fileName,
                     std::uint64_t bytes, const std::function<void()>& count);
  // The same, stamped with `when`.
  void appendCountedAt(std::time_t when, std::uint32_t type, const std::string& userName,
                       const std::string& fileName, std::uint64_t bytes,
                       const std::function<void()>& count);
  // Runs `snapshot` (which copies the account totals) while nothing is appended, and
  // returns where the log stood then; none when the log is off. Lock order: this log's
  // lock, then whatever `snapshot` takes (the account list's).
  std::optional<TransferLogMark> markWhile(const std::function<void()>& snapshot);

  // Hands every whole record from `cursor` on to `visit`, oldest first, over the rotated
  // files and the log itself, and returns the cursor after the last one. A cursor is a
  // position in all the records this log has held, rotated files included, as this object
  // counts them (0: the oldest record kept); records of a rotated file dropped since are
  // skipped. Only up to where the log ends now: a writer may append meanwhile.
  std::uint64_t visitRecords(std::uint64_t cursor,
                             const std::function<void(std::string_view record)>& visit);

  // Where the mark the accounts were last saved with lies: in rotated file `number` (0:
  // the log itself), or nowhere. Rotation keeps that file and the newer ones, even beyond
  // "TransferLogKeep", until the accounts are saved again: the totals of a start after a
  // crash never need a file that rotation dropped.
  void setSavedMark(std::optional<int> number);
  // The accounts were saved with the mark the last markWhile returned.
  void markSaved();

  // Start-up, before anything is appended: bytes after the last whole record (a record
  // torn by a crash or a full disk, or garbage) would shift every later record, so they
  // are copied to "<log>.torn-YYYYMMDD-HHMMSS" beside it and cut off, and the event is
  // told in `log` and on standard error.
  void repairTornTail(ServerLog& log, std::time_t now);

 private:
  void appendLocked(std::time_t when, std::uint32_t type, const std::string& userName,
                    const std::string& fileName, std::uint64_t bytes,
                    const std::function<void()>* count);

  // Renames the log to "<log>.1" (the rotated files moving up a number first) and drops
  // the rotated files past "TransferLogKeep" that no saved mark needs. Under lock_.
  void rotateLocked(const std::string& path, int keep);
  // Where the log file starts among all the records this object has counted, first
  // worked out from the rotated files' sizes. Under lock_.
  std::uint64_t currentStartLocked(const std::string& path);

  SettingsStore& settings_;
  std::mutex lock_;  // one record at a time: records never interleave in the file; a
                     // rotation happens between two records
  // Guarded by lock_:
  std::optional<std::uint64_t> currentStart_;
  std::optional<int> savedMarkIn_;    // the rotated file the last saved mark lies in
  std::optional<int> pendingMarkIn_;  // the same for the last mark handed out
};

// The rotated files of the log at `path`: "<path>.N" for N from 1 (the newest) up.
std::string rotatedLogPath(const std::string& path, int number);
// The numbers of the rotated files there now, ascending (gaps left by a crash in the middle
// of a rotation are allowed).
std::vector<int> rotatedLogNumbers(const std::string& path);

// The length of the record at the front of `data` when the bytes at hand tell it;
// otherwise the least length it can have, which is then more than `data` holds. A type
// the log does not know counts as its time and type alone.
std::uint64_t transferRecordSpan(std::string_view data);

// One whole record of the log, decoded. The names are views into the bytes it was decoded
// from, valid while they are.
struct TransferRecord {
  std::time_t time = 0;
  std::uint32_t type = 0;
  std::string_view userName;  // logins, failed logins, downloads and uploads
  std::string_view fileName;  // downloads and uploads
  std::uint32_t bytes = 0;    // downloads and uploads: the low 32 bits of the byte count
};
// Decodes `record`, one whole record (as long as transferRecordSpan says).
TransferRecord decodeTransferRecord(std::string_view record);

// The one reader of the log file: reads the file at `path` from offset `from` (the start
// of a record) up to offset `end` (its size as the caller took it; a writer may append
// meanwhile), in chunks, and hands each whole record to `visit` in file order. Stops at
// the first record that does not end by `end`, or where the file ends early. Returns the
// offset after the last whole record (`from` when the file cannot be read there).
std::uint64_t readTransferRecords(const std::string& path, std::uint64_t from, std::uint64_t end,
                                  const std::function<void(std::string_view record)>& visit);
// The same from an open stream.
std::uint64_t readTransferRecords(std::istream& in, std::uint64_t from, std::uint64_t end,
                                  const std::function<void(std::string_view record)>& visit);

// How much of the file at `path` is whole records, from its start, and its size.
struct TransferLogExtent {
  std::uint64_t wholeRecords = 0;
  std::uint64_t size = 0;
};
TransferLogExtent scanTransferLog(const std::string& path);

// The bytes of one record (little-endian, strings with their length and a zero byte);
// empty for a type the log does not know.
std::string transferRecordBytes(std::time_t when, std::uint32_t type, const std::string& userName,
                                const std::string& fileName, std::uint64_t bytes);

// The mark of the log at `path` as it is now (its length and fingerprint).
TransferLogMark transferLogMarkOf(const std::string& path);

// What the log holds after a mark, per user name.
struct TransferTotals {
  std::uint64_t downloaded = 0;
  std::uint64_t uploaded = 0;
};
struct TransfersAfterMark {
  std::map<std::string, TransferTotals> byUser;
  std::uint64_t records = 0;  // download and upload records counted
  bool markFound = true;      // false: the log was cut back or replaced; all of it counted
  std::uint64_t from = 0;     // where counting started (in the file that held the mark)
  std::optional<int> markIn;  // the rotated file that held the mark (0: the log itself)
};
// Sums the download and upload records of the log at `path` from `mark` to its last whole
// record, the rotated files after the one that holds the mark included; all the files
// when none holds the marked bytes (the log was cut back or replaced, or the file was
// dropped). Each record holds the low 32 bits of its byte count, and that is what is
// added.
TransfersAfterMark transfersAfterMark(const std::string& path, const TransferLogMark& mark);

}  // namespace vemo
