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
class Store;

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
  // On a store several servers share: the node that holds the session (the start of its
  // id, kShortNodeId characters); empty for one server alone. Another node's session
  // shows its user, address and times; its folder, state and speeds are that node's own.
  std::string node;
};

inline constexpr std::size_t kShortNodeId = 8;

// A node of the cluster (on a store several servers share).
struct NodeStatus {
  std::string id;       // the start of its id, kShortNodeId characters
  std::string address;  // host and listening address, as it registered
  std::time_t started = 0;
  std::time_t leaseUntil = 0;
  bool own = false;  // the node that answered
  std::uint32_t sessions = 0;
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
  std::vector<SessionStatus> sessions;  // in registry order, then other nodes' sessions
  std::vector<NodeStatus> nodes;        // every live node; empty for one server alone
  StoreStatus store;
};

// The core must have its server (the running module). This node's own sessions only
// (what its metrics count).
ServerStatus serverStatus(ServerCore& core);

// On a store several servers share: every live node, and the other nodes' sessions after
// this node's own (which are marked with this node). Nothing changes for one server.
void addClusterStatus(Store& store, ServerStatus& status);

// A session's activity as the status page decides it: downloading while bytes go out,
// else uploading while bytes come in, else idle.
SessionActivity activityOf(std::uint32_t downRate, std::uint32_t upRate);

}  // namespace vemo
