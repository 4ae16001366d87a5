// Send and receive loops with pacing, rate measurement and the end-of-transfer records.
#include "ftp/transfer_loops.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "accounts/account_list.h"
#include "ftp/data_connection.h"
#include "ftp/listing_stream.h"
#include "ftp/reply_texts.h"
#include "ftp/session_registry.h"
#include "ftp/transfer_pacer.h"
#include "ftp/transfer_text.h"
#include "ftp/upload_temporary.h"
#include "logs/server_log.h"
#include "logs/transfer_log.h"
#include "net/tls_context.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/transfer_file.h"
#include "store/store.h"

namespace vemo {
namespace {

constexpr std::size_t kBlockBytes = TransferPacer::kMaxBlockBytes;
// One receive of a binary upload that no limit paces, written to the file as it is. Not
// splice() through a pipe: on loopback with Linux 6 and ext4 that stored uploads at about
// half the rate and used more CPU per byte (most of it in the pipe-to-file copy). 512 KiB
// stored 1 GiB uploads about 10 % faster than 256 KiB and as fast as 1 MiB on a quiet
// machine; bench/README.md has the measurements.
constexpr std::size_t kUploadBlockBytes = 512 * 1024;
// One sendfile call of an unpaced download; the loop still checks for an abort and
// measures its rate between calls.
constexpr std::size_t kSendfileChunkBytes = 2 * 1024 * 1024;
// A rate is measured once more than this many milliseconds have passed.
constexpr std::uint64_t kMeasureAfterMs = 99;

JobOutcome finished(std::uint64_t bytes) {
  return {kReplyTransferOk, kTextTransferOk, bytes};
}
JobOutcome aborted(std::uint64_t bytes) {
  return {kReplyTransferAborted, kTextTransferAborted, bytes};
}
// The data socket failed: the peer has gone, or (the socket's time limits) no byte moved
// for the stall time-out.
JobOutcome cutShort(const net::Status& failure, std::uint64_t bytes) {
  if (failure.timedOut()) {
    return {kReplyTransferAborted, kTextTransferStalled, bytes};
  }
  return aborted(bytes);
}
JobOutcome localError(std::uint64_t bytes) {
  return {kReplyLocalError, kTextLocalError, bytes};
}
// The file being sent changed under the download: what went out is no version of it.
JobOutcome fileChanged(std::uint64_t bytes) {
  return {kReplyLocalError, kTextFileChanged, bytes};
}

// Rate measurement, rebalancing and pacing of one transfer direction.
class TransferGovernor {
 public:
  TransferGovernor(TransferChannel& channel, TransferDirection direction, std::int32_t accountLimit)
      : channel_(channel),
        direction_(direction),
        limit_(direction == TransferDirection::kDownload ? channel.rates.downLimitKBps
                                                         : channel.rates.upLimitKBps),
        rate_(direction == TransferDirection::kDownload ? channel.rates.downRate
                                                        : channel.rates.upRate),
        pacer_(0, monotonicMilliseconds()),
        mark_(monotonicMilliseconds()) {
    channel.rates.accountLimitKBps.store(accountLimit, std::memory_order_relaxed);
    const std::int32_t starting =
        beginTransfer(channel.registry, channel.rates, direction, accountLimit);
    limit_.store(starting, std::memory_order_relaxed);
    pacer_.setLimit(starting, mark_);
  }
  ~TransferGovernor() { endTransfer(channel_.rates); }
  TransferGovernor(const TransferGovernor&) = delete;
  TransferGovernor& operator=(const TransferGovernor&) = delete;

  std::int32_t limit() const { return limit_.load(std::memory_order_relaxed); }
  std::size_t blockSize() const { return pacer_.blockSize(); }

  // Counts moved bytes; measures and rebalances every 100 ms; then waits as long as the
  // limit asks (in sleeps of at most 100 ms, stopping early when the transfer ends).
  void moved(std::size_t bytes) {
    pacer_.moved(bytes);
    sinceMark_ += bytes;
    std::uint64_t now = monotonicMilliseconds();
    if (now - mark_ > kMeasureAfterMs) {
      const std::uint64_t measured = sinceMark_ * 1000 / (now - mark_);
      rate_.store(smoothedRate(measured, rate_.load(std::memory_order_relaxed)),
                  std::memory_order_relaxed);
      sinceMark_ = 0;
      mark_ = now;
      rebalanceLimits(channel_.registry, direction_);
      pacer_.setLimit(limit(), now);
    }
    while (channel_.transferring.load(std::memory_order_acquire)) {
      const std::uint64_t delay = pacer_.delayMs(now);
      if (delay == 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      now = monotonicMilliseconds();
    }
  }

  // A switch between sendfile and the paced loop starts the schedule anew.
  void restartSchedule() { pacer_.setLimit(limit(), monotonicMilliseconds()); }

 private:
  TransferChannel& channel_;
  const TransferDirection direction_;
  std::atomic<std::int32_t>& limit_;
  std::atomic<std::uint32_t>& rate_;
  TransferPacer pacer_;
  std::uint64_t mark_;
  std::uint64_t sinceMark_ = 0;
};

std::int32_t accountLimit(AccountList& accounts, const std::string& userName,
                          TransferDirection direction) {
  const std::shared_ptr<Account> account = accounts.findAccount(userName);
  if (!account) {
    return 0;
  }
  return direction == TransferDirection::kDownload ? account->maxDownloadKBps
                                                   : account->maxUploadKBps;
}

// The account's totals and the transfer log, once per transfer (the account is looked
// up again: it may have been edited meanwhile). Both in one step of the log: the saved
// totals and the log's mark must agree on which transfers they hold.
void recordTransfer(const ServerServices& services, const DataJob& job, TransferDirection direction,
                    std::uint64_t bytes) {
  const std::shared_ptr<Account> account = services.accounts.findAccount(job.userName);
  services.store.record(
      storeRecordNow(direction == TransferDirection::kDownload ? kRecordDownload : kRecordUpload,
                     job.userName, job.fileName, bytes),
      [&] {
        if (account == nullptr) {
          return;
        }
        if (direction == TransferDirection::kDownload) {
          account->addBytesDownloaded(bytes);
        } else {
          account->addBytesUploaded(bytes);
        }
      });
}

// Under TLS a binary download is sent by the kernel (kernel TLS with sendfile) or
// encrypted here into a buffer and written; the log names each way once per server
// start, with the protocol and cipher it ran with.
bool kernelTlsSends(const DataJob& job, TransferChannel& channel) {
  TlsStream* tls = channel.socket.tls();
  if (tls == nullptr || !job.protection) {
    return false;
  }
  const bool kernel = tls->kernelSend();
  if (job.binary && job.protection->context->firstDownloadOn(kernel)) {
    const std::string how =
        kernel ? "sent by kernel TLS with sendfile"
               : std::string("encrypted from a buffer and written (") +
                     (kernelTlsAvailable() ? "the kernel did not take this connection"
                                           : "the kernel offers no TLS") +
                     ")";
    channel.services.log.append("# Downloads under TLS are " + how + ", " + tls->description() +
                                " " + logTimestamp() + "\r\n");
  }
  return kernel;
}

net::Status sendBlock(TransferChannel& channel, const DataJob& job, const char* data,
                      std::size_t length, std::string& converted) {
  if (job.binary) {
    return channel.socket.sendBytes(data, length);
  }
  converted.clear();
  appendAsciiLineEnds(std::string_view(data, length), converted);
  return channel.socket.sendBytes(converted);
}

JobOutcome sendOpenFile(const DataJob& job, TransferChannel& channel, TransferFile& file,
                        std::uint64_t& total) {
  const std::uint64_t size = file.size();
  std::uint64_t offset = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(std::max<std::int64_t>(job.restartOffset, 0)), size);
  if (!file.seek(offset)) {
    return localError(total);
  }
  std::uint64_t remaining = size - offset;
  TransferGovernor governor(
      channel, TransferDirection::kDownload,
      accountLimit(channel.services.accounts, job.userName, TransferDirection::kDownload));
  // Only while a paced or ASCII transfer runs, or one under TLS without kernel TLS.
  std::unique_ptr<char[]> buffer;
  std::string converted;
  bool useSendfile = job.binary && (!channel.socket.isTls() || kernelTlsSends(job, channel));
  bool usedSendfile = false;
  while (remaining > 0 && channel.transferring.load(std::memory_order_acquire)) {
    std::size_t moved = 0;
    if (useSendfile && governor.limit() <= 0) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kSendfileChunkBytes));
      const net::Result<std::size_t> sent =
          channel.socket.sendFile(file.descriptor(), offset, count);
      if (!sent.ok()) {
        if (fileSendUnsupported(sent.status())) {
          useSendfile = false;
          if (!file.seek(offset)) {
            return localError(total);
          }
          continue;
        }
        return cutShort(sent.status(), total);
      }
      if (*sent == 0) {
        return fileChanged(total);  // the file shrank since it was opened
      }
      moved = *sent;
      usedSendfile = true;
    } else {
      if (usedSendfile) {
        // Leaving sendfile (a limit appeared): reads go on where it stopped.
        if (!file.seek(offset)) {
          return localError(total);
        }
        usedSendfile = false;
        governor.restartSchedule();
      }
      if (!buffer) {
        buffer = std::make_unique<char[]>(kBlockBytes);
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, governor.blockSize()));
      const long n = file.read(buffer.get(), want);
      if (n < 0) {
        return localError(total);
      }
      if (n == 0) {
        return fileChanged(total);  // the file shrank since it was opened
      }
      moved = static_cast<std::size_t>(n);
      offset += moved;
      if (const net::Status sent = sendBlock(channel, job, buffer.get(), moved, converted);
          !sent.ok()) {
        const JobOutcome outcome = cutShort(sent, total + moved);
        total += moved;
        return outcome;
      }
    }
    remaining -= moved;
    total += moved;
    // Checked after every block (one fstat), so a long download stops soon after a
    // change instead of sending on a mix of two versions.
    if (file.changedSinceOpened()) {
      return fileChanged(total);
    }
    governor.moved(moved);
  }
  if (remaining > 0 && !channel.transferring.load(std::memory_order_acquire)) {
    return aborted(total);
  }
  // Once more at the end: a change during the last block, or one that only grew the file.
  if (file.changedSinceOpened()) {
    return fileChanged(total);
  }
  return finished(total);
}

}  // namespace

JobOutcome sendFile(const DataJob& job, TransferChannel& channel) {
  TransferFile file;
  if (!file.openForReading(job.localPath)) {
    return localError(0);
  }
  std::uint64_t total = 0;
  const JobOutcome outcome = sendOpenFile(job, channel, file, total);
  file.close();
  recordTransfer(channel.services, job, TransferDirection::kDownload, total);
  return outcome;
}

namespace {

JobOutcome quotaRefused(QuotaRefusal refusal, std::uint64_t bytes) {
  return {kReplyStorageExceeded,
          refusal == QuotaRefusal::kFiles ? kTextQuotaFiles : kTextQuotaBytes, bytes};
}

TransferFile::WriteOpen openUpload(const DataJob& job, TransferFile& file) {
  if (job.restartOffset > 0) {
    return file.openForWritingAt(job.localPath, static_cast<std::uint64_t>(job.restartOffset));
  }
  if (job.replace) {
    return file.openForReplacing(job.localPath, kUploadTemporaryPrefix);
  }
  return file.openForWriting(job.localPath, job.append);
}

}  // namespace

UploadPlan uploadPlanFor(const DataJob& job) {
  const PathInfo info = pathInfo(job.localPath);
  const bool exists = info.kind == PathKind::File && !job.uniqueName;
  UploadPlan plan;
  plan.localPath = job.localPath;
  plan.base = exists ? info.size : 0;
  plan.newFile = !exists;
  plan.inPlace = !job.replace;
  if (job.restartOffset > 0) {
    plan.start = static_cast<std::uint64_t>(job.restartOffset);
  } else if (job.append) {
    plan.start = plan.base;
  }
  plan.announced = job.announced;
  return plan;
}

JobOutcome receiveFile(const DataJob& job, TransferChannel& channel) {
  // The quotas on the way up are weighed before the file is touched.
  QuotaRefusal refusal = QuotaRefusal::kNone;
  const std::unique_ptr<FolderQuotas::Reservation> quota =
      channel.services.quotas.beginUpload(uploadPlanFor(job), refusal);
  if (!quota) {
    return quotaRefused(refusal, 0);
  }
  TransferFile file;
  const TransferFile::WriteOpen opened = openUpload(job, file);
  if (opened == TransferFile::WriteOpen::kBusy) {
    // Two uploads writing one file at once would leave it a mix of both.
    quota->end(false);
    return {kReplyFileBusy, kTextUploadBusy, 0};
  }
  if (opened != TransferFile::WriteOpen::kOpened) {
    quota->end(false);
    return localError(0);
  }
  TransferGovernor governor(
      channel, TransferDirection::kUpload,
      accountLimit(channel.services.accounts, job.userName, TransferDirection::kUpload));
  std::unique_ptr<char[]> buffer;  // only while the upload runs
  std::string converted;
  std::uint64_t total = 0;
  JobOutcome outcome = finished(0);
  for (;;) {
    if (!channel.transferring.load(std::memory_order_acquire)) {
      outcome = aborted(0);
      break;
    }
    bool written = false;
    if (!buffer) {
      buffer = std::make_unique<char[]>(std::max(kUploadBlockBytes, kBlockBytes));
    }
    const std::size_t want =
        job.binary && governor.limit() <= 0 ? kUploadBlockBytes : governor.blockSize();
    const net::Result<std::size_t> n = channel.socket.receive(buffer.get(), want);
    bool full = false;  // a quota let only part of the block be written
    if (n.ok() && *n > 0) {
      const char* data = buffer.get();
      std::size_t length = *n;
      if (!job.binary) {
        converted.clear();
        appendAsciiLineEnds(std::string_view(buffer.get(), length), converted);
        data = converted.data();
        length = converted.size();
      }
      const auto granted = static_cast<std::size_t>(quota->grant(length));
      full = granted < length;
      written = granted == 0 || file.writeAll(data, granted);
      if (full && job.binary) {
        total += granted;
      }
    }
    if (!n.ok() || *n == 0) {
      // The client closing the connection is how an upload ends; a stop from our side
      // also ends the receive, and is an abort.
      if (!n.ok()) {
        outcome = cutShort(n.status(), 0);
      } else if (!channel.transferring.load(std::memory_order_acquire)) {
        outcome = aborted(0);
      }
      break;
    }
    if (!written) {
      total += *n;
      outcome = localError(0);
      break;
    }
    if (full) {
      // What was written so far stays; a replacement is given up and the old file stays.
      outcome = quotaRefused(QuotaRefusal::kBytes, 0);
      break;
    }
    const std::size_t received = *n;
    total += received;
    governor.moved(received);
  }
  // A replacement that did not end well is removed here, and the old file stays.
  const bool replacing = file.replacing();
  const bool ok = outcome.code == kReplyTransferOk;
  if (!(ok ? file.commit() : file.close()) && ok) {
    outcome = localError(0);
  }
  quota->end(!replacing || outcome.code == kReplyTransferOk);
  outcome.bytes = total;
  if (outcome.code == kReplyLocalError || (replacing && outcome.code != kReplyTransferOk)) {
    // The file could not be written whole (a full disk …), or a replacement was cut
    // short: no file was received, so neither the statistics nor the account's upload
    // total count it.
    return outcome;
  }
  recordTransfer(channel.services, job, TransferDirection::kUpload, total);
  return outcome;
}

JobOutcome sendListing(const DataJob& job, TransferChannel& channel) {
  if (!job.listing) {
    return finished(0);
  }
  // One chunk at a time: the next is made only once the client has taken the last, so
  // a slow reader holds one chunk of memory, not the folder.
  std::string chunk;
  chunk.reserve(ListingSource::kChunkBytes + 1024);
  bool more = true;
  while (more) {
    if (!channel.transferring.load(std::memory_order_acquire)) {
      return aborted(0);
    }
    chunk.clear();
    more = job.listing->fill(chunk);
    if (chunk.empty()) {
      continue;
    }
    if (const net::Status sent = channel.socket.sendBytes(chunk); !sent.ok()) {
      return cutShort(sent, 0);
    }
  }
  return finished(0);
}

}  // namespace vemo
