// ServerStatus from the server and its session registry.
#include "core/server_status.h"

#include "core/server_core.h"
#include "ftp/ftp_session.h"
#include "store/store.h"

namespace vemo {

SessionActivity activityOf(std::uint32_t downRate, std::uint32_t upRate) {
  if (downRate > 0) {
    return SessionActivity::kDownloading;
  }
  return upRate > 0 ? SessionActivity::kUploading : SessionActivity::kIdle;
}

StoreStatus storeStatus(ServerCore& core) {
  StoreStatus status;
  Store& store = core.store();
  status.kind = store.kind();
  status.where = store.where();
  const StoreHealth health = store.health();
  status.reachable = health.reachable;
  status.unreachableSince = health.reachable ? 0 : health.unreachableSince;
  status.detail = health.reachable ? std::string() : health.detail;
  return status;
}

ServerStatus serverStatus(ServerCore& core) {
  ServerStatus status;
  status.store = storeStatus(core);
  FtpServer& server = core.server();
  status.running = server.IsServerRunning();
  status.startTime = server.serverStartTime();
  status.port = status.running ? server.listeningPort() : 0;
  // The copies keep each session alive while it is read; they go at the end.
  for (const SessionEntry& entry : core.registry().sessionEntries()) {
    // No address yet: a balancer's connection whose header has not named its client
    // (or a health check), not a session to show.
    if (entry.session == nullptr || entry.sessionId == SessionRegistry::kRemovedSessionId ||
        entry.peerAddress.empty()) {
      continue;
    }
    FtpSession& session = *entry.session;
    const SessionIdentity identity = session.identity();
    SessionStatus item;
    item.id = entry.sessionId;
    item.userName = identity.userName;
    item.loggedIn = identity.loggedIn;
    item.peerAddress = entry.peerAddress;
    item.connectTime = entry.connectTime;
    item.currentDirectory = identity.currentDirectory;
    item.downRate = session.downRate();
    item.upRate = session.upRate();
    item.activity = activityOf(item.downRate, item.upRate);
    // A transfer under way shows as such also while its peer moves nothing for a moment
    // (a client that limits its own rate takes its bytes in bursts).
    const DataConnection& data = session.dataConnection();
    if (item.activity == SessionActivity::kIdle && data.downloading()) {
      item.activity = SessionActivity::kDownloading;
    } else if (item.activity == SessionActivity::kIdle && data.uploading()) {
      item.activity = SessionActivity::kUploading;
    }
    if (item.activity != SessionActivity::kIdle) {
      item.fileName = session.dataConnection().transferFileName();
    }
    status.downRate += item.downRate;
    status.upRate += item.upRate;
    status.sessions.push_back(std::move(item));
  }
  return status;
}

void addClusterStatus(Store& store, ServerStatus& status) {
  const std::optional<ClusterPicture> picture = store.clusterPicture();
  if (!picture) {
    return;
  }
  const std::string own = store.nodeId().substr(0, kShortNodeId);
  for (SessionStatus& session : status.sessions) {
    session.node = own;
  }
  for (const ClusterNode& node : picture->nodes) {
    NodeStatus item;
    item.id = node.id.substr(0, kShortNodeId);
    item.address = node.address;
    item.started = node.started;
    item.leaseUntil = node.leaseUntil;
    item.own = node.own;
    if (node.own) {
      item.sessions = static_cast<std::uint32_t>(status.sessions.size());
    }
    status.nodes.push_back(std::move(item));
  }
  for (const ClusterSession& session : picture->sessions) {
    if (session.node == store.nodeId()) {
      continue;  // this node's own are shown as they are now
    }
    SessionStatus item;
    item.id = session.id;
    item.node = session.node.substr(0, kShortNodeId);
    item.userName = session.userName;
    item.loggedIn = !session.userName.empty();
    item.peerAddress = session.client;
    item.connectTime = session.connectTime;
    for (NodeStatus& node : status.nodes) {
      if (node.id == item.node) {
        ++node.sessions;
      }
    }
    status.sessions.push_back(std::move(item));
  }
}

}  // namespace vemo
