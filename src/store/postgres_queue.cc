// The records waiting for the PostgreSQL store (see postgres_queue.h).
#include "store/postgres_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "logs/transfer_log.h"

namespace vemo::pg {
namespace {

// Longer names are not from this server: the file is taken as ending there.
constexpr std::uint32_t kMaxTextBytes = 64 * 1024;

// Little-endian, low byte first: 0x0102 written in 4 bytes gives 02 01 00 00.
void putInteger(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

bool getInteger(const std::string& data, std::size_t& offset, int bytes, std::uint64_t& value) {
  // Expects offset <= data.size(). Returns false without moving offset when fewer than `bytes`
  // remain.
  if (data.size() - offset < static_cast<std::size_t>(bytes)) {
    return false;
  }
  value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[offset + i])) << (8 * i);
  }
  offset += static_cast<std::size_t>(bytes);
  return true;
}

// A 4-byte length, then that many bytes. A length over kMaxTextBytes, or more than what remains,
// counts as no whole record.
bool getText(const std::string& data, std::size_t& offset, std::string& text) {
  std::uint64_t length = 0;
  if (!getInteger(data, offset, 4, length) || length > kMaxTextBytes ||
      data.size() - offset < length) {
    return false;
  }
  text = data.substr(offset, length);
  offset += length;
  return true;
}

// Reads the whole file. A missing file gives an empty string, and a read error keeps whatever was
// read before it.
std::string readFile(const std::string& path) {
  std::string data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return data;
  }
  char chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    data.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

// Layout: sequence 8 bytes, time 8, type 4, bytes 8, then each name as a 4-byte length and its
// bytes. That is 36 bytes plus the two names.
std::string encodeQueuedRecord(const QueuedRecord& record) {
  std::string out;
  putInteger(out, record.sequence, 8);
  putInteger(out, static_cast<std::uint64_t>(record.record.time), 8);
  putInteger(out, record.record.type, 4);
  putInteger(out, record.record.bytes, 8);
  putInteger(out, record.record.userName.size(), 4);
  out += record.record.userName;
  putInteger(out, record.record.fileName.size(), 4);
  out += record.record.fileName;
  return out;
}

bool decodeQueuedRecord(const std::string& data, std::size_t& offset, QueuedRecord& record) {
  // Decodes from a local copy of the offset, so the caller's offset moves only past a whole
  // record. Fields of `record` may still be partly overwritten on failure.
  std::size_t at = offset;
  std::uint64_t time = 0;
  std::uint64_t type = 0;
  if (!getInteger(data, at, 8, record.sequence) || !getInteger(data, at, 8, time) ||
      !getInteger(data, at, 4, type) || !getInteger(data, at, 8, record.record.bytes) ||
      !getText(data, at, record.record.userName) || !getText(data, at, record.record.fileName)) {
    return false;
  }
  record.record.time = static_cast<std::time_t>(time);
  record.record.type = static_cast<std::uint32_t>(type);
  offset = at;
  return true;
}

RecordQueue::RecordQueue(std::string spillPath, std::size_t memoryBound)
    : spillPath_(std::move(spillPath)), memoryBound_(memoryBound) {
  const std::string data = readFile(spillPath_);
  std::size_t offset = 0;
  QueuedRecord record;
  // Each whole record left in the file is counted again, both in spillCount_ and in the pending
  // totals. spillRead_ starts at 0, so replay begins at the file's start.
  while (decodeQueuedRecord(data, offset, record)) {
    ++spillCount_;
    countPending(record.record, true);
  }
  if (offset < data.size()) {
    // A record torn by a crash while it was appended: it was never acknowledged as
    // spilled, so cutting it off loses nothing that was kept.
    if (::truncate(spillPath_.c_str(), static_cast<off_t>(offset)) != 0) {
      spillCount_ = 0;
    }
  }
  // Spilling stays on while the file holds records, so new ones queue behind them. A file with no
  // whole record is removed.
  spilling_ = spillCount_ > 0;
  if (!spilling_ && !data.empty()) {
    std::remove(spillPath_.c_str());
  }
}

// Only download and upload records count. An entry is erased once both of its totals are zero, so
// the map holds only accounts with bytes still waiting.
void RecordQueue::countPending(const StoreRecord& record, bool add) {
  if (record.type != kRecordDownload && record.type != kRecordUpload) {
    return;
  }
  auto& [downloaded, uploaded] = pending_[record.userName];
  std::uint64_t& total = record.type == kRecordDownload ? downloaded : uploaded;
  total = add ? total + record.bytes : total - record.bytes;
  if (downloaded == 0 && uploaded == 0) {
    pending_.erase(record.userName);
  }
}

bool RecordQueue::appendToSpill(const QueuedRecord& record) {
  // O_APPEND puts each record at the end. A record is reported spilled only after it is fully
  // written and synced.
  const int fd = ::open(spillPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const std::string bytes = encodeQueuedRecord(record);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    // Cut a partial record off so the file stays whole records.
    if (::truncate(spillPath_.c_str(), static_cast<off_t>(spillRead_)) == 0 && spillCount_ == 0) {
      std::remove(spillPath_.c_str());
    }
  }
  return ok;
}

bool RecordQueue::push(const QueuedRecord& record, bool toDisk) {
  std::lock_guard guard(lock_);
  // Counted before the route is chosen, so the record shows in the pending totals whichever way it
  // is kept.
  countPending(record.record, true);
  // Goes to the file when asked, when earlier records already wait there (to keep arrival order),
  // or when memory is at its bound.
  if (toDisk || spilling_ || memory_.size() >= memoryBound_) {
    if (appendToSpill(record)) {
      spilling_ = true;
      ++spillCount_;
      return true;
    }
    if (spilling_) {
      // The spill file cannot take it; memory keeps it, out of its turn but not lost.
      memory_.push_back(record);
      return false;
    }
    memory_.push_back(record);
    return false;
  }
  memory_.push_back(record);
  return true;
}

RecordQueue::Batch RecordQueue::peek(std::size_t max) {
  std::lock_guard guard(lock_);
  Batch batch;
  // Memory is served before the spill file. While spilling_ is on, new records go to the file, so
  // memory holds those that came before spilling began, or those the file could not take.
  if (!memory_.empty()) {
    for (std::size_t i = 0; i < memory_.size() && i < max; ++i) {
      batch.records.push_back(memory_[i]);
    }
    return batch;
  }
  if (!spilling_) {
    return batch;
  }
  batch.fromSpill = true;
  std::ifstream in(spillPath_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(spillRead_));
  // Enough bytes for `max` ordinary records; a longer one is read on its own.
  std::string data(std::max<std::size_t>(max * 512, 2 * kMaxTextBytes + 64), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  std::size_t offset = 0;
  QueuedRecord record;
  // Decoding stops at the first record cut off by the buffer's end. spillEnd marks the end of the
  // last whole record, and the next peek starts there.
  while (batch.records.size() < max && decodeQueuedRecord(data, offset, record)) {
    batch.records.push_back(record);
  }
  batch.spillEnd = spillRead_ + offset;
  return batch;
}

// Expects the batch from the latest peek, with nothing else taken from the queue in between. Its
// records are subtracted from the pending totals.
void RecordQueue::drop(const Batch& batch) {
  std::lock_guard guard(lock_);
  for (const QueuedRecord& record : batch.records) {
    countPending(record.record, false);
  }
  if (!batch.fromSpill) {
    memory_.erase(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                         batch.records.size(), memory_.size())));
    return;
  }
  // Once every spilled record is written, the file is removed and the offsets start over at 0 for
  // the next spill.
  spillRead_ = batch.spillEnd;
  spillCount_ -= std::min<std::uint64_t>(spillCount_, batch.records.size());
  if (spillCount_ == 0) {
    std::remove(spillPath_.c_str());
    spilling_ = false;
    spillRead_ = 0;
  }
}

bool RecordQueue::persistMemory() {
  std::lock_guard guard(lock_);
  bool all = true;
  // Moves records from the front, in order. It stops at the first one the file will not take, and
  // that one and the rest stay in memory.
  while (!memory_.empty()) {
    if (!appendToSpill(memory_.front())) {
      all = false;
      break;
    }
    spilling_ = true;
    ++spillCount_;
    memory_.pop_front();
  }
  return all;
}

std::uint64_t RecordQueue::size() {
  std::lock_guard guard(lock_);
  // Records in memory plus those in the file not yet written.
  return memory_.size() + spillCount_;
}

std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> RecordQueue::pendingTotals() {
  std::lock_guard guard(lock_);
  return pending_;
}

}  // namespace vemo::pg
