// ChosenStore: the store the server's owner hands out from its construction on, passing
// every call to the store chosen at start (the files until then). Callers keep a
// reference to this one, so choosing never leaves them a dangling one.
#pragma once

#include <memory>
#include <utility>

#include "store/store.h"

namespace vemo {

class ChosenStore final : public Store {
 public:
  explicit ChosenStore(std::unique_ptr<Store> first);

  // Puts `next` in place of the current store (which is dropped), with the listener set
  // before. Only while nothing else uses the store: at start, before the server starts.
  void choose(std::unique_ptr<Store> next);

  std::string kind() const override { return current_->kind(); }
  std::string where() const override { return current_->where(); }
  StoreLoad load() override { return current_->load(); }
  StoreResult save(AccountList& accounts) override { return current_->save(accounts); }
  StoreResult replaceAll(const StoreContents& contents) override {
    return current_->replaceAll(contents);
  }
  void record(const StoreRecord& record, const std::function<void()>& count) override {
    current_->record(record, count);
  }
  std::uint64_t visitRecords(std::uint64_t cursor,
                             const std::function<void(const StoreRecord&)>& visit) override {
    return current_->visitRecords(cursor, visit);
  }
  StoreResult flush() override { return current_->flush(); }
  std::optional<std::int32_t> countFailure(const std::string& ip, std::time_t now,
                                           std::int32_t spanSeconds) override {
    return current_->countFailure(ip, now, spanSeconds);
  }
  void publishBan(const std::string& ip, std::time_t expiry) override {
    current_->publishBan(ip, expiry);
  }
  void setListener(StoreListener* listener) override;
  StoreHealth health() override { return current_->health(); }
  std::optional<std::string> readWebAdmins(std::string& detail) override {
    return current_->readWebAdmins(detail);
  }
  StoreResult writeWebAdmins(const std::string& document) override {
    return current_->writeWebAdmins(document);
  }

  void joinCluster(const std::string& address, ClusterExecutor executor) override {
    current_->joinCluster(address, std::move(executor));
  }
  void leaveCluster() override { current_->leaveCluster(); }
  std::string nodeId() const override { return current_->nodeId(); }
  ClusterAnswer enterSession(std::uint32_t sessionId, const std::string& client,
                             std::int32_t maxUsers) override {
    return current_->enterSession(sessionId, client, maxUsers);
  }
  ClusterAnswer claimLogin(std::uint32_t sessionId, const std::string& user,
                           const std::string& client, std::int32_t maxLogins,
                           std::int32_t maxLoginsPerIp) override {
    return current_->claimLogin(sessionId, user, client, maxLogins, maxLoginsPerIp);
  }
  void releaseLogin(std::uint32_t sessionId) override { current_->releaseLogin(sessionId); }
  void leaveSession(std::uint32_t sessionId) override { current_->leaveSession(sessionId); }
  std::optional<ClusterPicture> clusterPicture() override { return current_->clusterPicture(); }
  ClusterRequest requestOnSession(const std::string& node, std::uint32_t sessionId,
                                  const std::string& action) override {
    return current_->requestOnSession(node, sessionId, action);
  }

  // The store in use (for what only one kind offers).
  Store& current() { return *current_; }

 private:
  std::unique_ptr<Store> current_;
  StoreListener* listener_ = nullptr;
};

}  // namespace vemo
