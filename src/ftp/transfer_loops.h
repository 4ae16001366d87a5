// The bodies of a data connection's jobs: sending a file (RETR), receiving one (STOR,
// APPE) and sending a listing. The file loops move blocks of at most 64 KiB, convert
// line ends for ASCII type, measure their rate every 100 ms, rebalance the server-wide
// limits and pace themselves to the effective limit. A binary download that no limit
// paces goes through sendfile() (under TLS only where the kernel encrypts: kernel TLS);
// a binary upload that no limit paces is received in larger blocks. A download checks the
// open file after every block and at the end and ends with 451 when it changed. An upload
// that replaces a file writes a hidden temporary that takes the file's place only when
// the upload ends well. Every transfer whose file could be opened adds its bytes to the
// account's totals and leaves a transfer-log record, also when cut short; a replacement
// that was cut short, or an upload that could not be stored whole, is not counted.
#pragma once

#include <atomic>

#include "ftp/data_job.h"
#include "ftp/folder_quotas.h"
#include "ftp/transfer_rates.h"
#include "net/stream_socket.h"

namespace vemo {

class SessionRegistry;
struct ServerServices;

// What a job moves data through.
struct TransferChannel {
  StreamSocket& socket;                   // the connected data socket
  const std::atomic<bool>& transferring;  // cleared to stop after the current block
  TransferRates& rates;
  SessionRegistry& registry;  // for the rebalancing under the server-wide limits
  const ServerServices& services;
};

// How an upload job treats its file as a folder's quota sees it (the file looked at now).
UploadPlan uploadPlanFor(const DataJob& job);

JobOutcome sendFile(const DataJob& job, TransferChannel& channel);
JobOutcome receiveFile(const DataJob& job, TransferChannel& channel);
JobOutcome sendListing(const DataJob& job, TransferChannel& channel);

}  // namespace vemo
