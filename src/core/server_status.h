// ServerStatus: what the status page shows, taken at one moment: whether the server
// runs and since when, the total speeds, and every session with its user, address,
// connection time, folder, what it is doing and its speeds.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vemo {

class ServerCore;

enum class SessionActivity { kIdle, kDownloading, kUploading };

struct SessionStatus {
  std::uint32_t id = 0;
  std::string userName;  // empty until the client sent USER
  bool loggedIn = false;
  std::string peerAddress;
  std::time_t connectTime = 0;
  std::string currentDirectory;
  SessionActivity activity = SessionActivity::kIdle;
  std::string fileName;  // the file being moved; empty when idle
  std::uint32_t downRate = 0;
  std::uint32_t upRate = 0;
};

// Which store the server uses, and whether it can be written now.
struct StoreStatus {
  std::string kind;   // "files", "postgresql"; empty when not told
  std::string where;  // the install folder, or the connection without its password
  bool reachable = true;
  std::time_t unreachableSince = 0;
  std::string detail;  // the last error while unreachable
};

// The store's figures as the core's store tells them now.
StoreStatus storeStatus(ServerCore& core);

struct ServerStatus {
  bool running = false;
  std::time_t startTime = 0;   // of the last start; 0 before any
  std::uint16_t port = 0;      // listened on; 0 when stopped
  std::uint64_t downRate = 0;  // sums over every session, bytes per second
  std::uint64_t upRate = 0;
  std::vector<SessionStatus> sessions;  // in registry order
  StoreStatus store;
};

// The core must have its server (the running module).
ServerStatus serverStatus(ServerCore& core);

// A session's activity as the status page decides it: downloading while bytes go out,
// else uploading while bytes come in, else idle.
SessionActivity activityOf(std::uint32_t downRate, std::uint32_t upRate);

}  // namespace vemo
