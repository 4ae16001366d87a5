// makeStore: the file store, or the store a connection string names.
#include "store/make_store.h"

#include "platform/clock.h"
#include "platform/file_util.h"
#include "store/file_store.h"
#include "store/make_postgres_store.h"

namespace vemo {
namespace {

// The stand-in for a store that was named but cannot be used: nothing loads, nothing is
// written, and health() says why.
class RefusedStore final : public Store {
 public:
  RefusedStore(std::string connection, std::string reason)
      : connection_(std::move(connection)), reason_(std::move(reason)) {}

  std::string kind() const override { return "refused"; }
  std::string where() const override { return connection_; }
  StoreLoad load() override {
    StoreLoad result;
    result.state = StoreState::kUnreachable;
    result.detail = reason_;
    return result;
  }
  StoreResult save(AccountList&) override { return {false, reason_}; }
  StoreResult replaceAll(const StoreContents&) override { return {false, reason_}; }
  void record(const StoreRecord&, const std::function<void()>& count) override {
    if (count) {
      count();  // the working copy's totals stay right
    }
  }
  std::uint64_t visitRecords(std::uint64_t cursor,
                             const std::function<void(const StoreRecord&)>&) override {
    return cursor;
  }
  StoreResult flush() override { return {false, reason_}; }
  std::optional<std::int32_t> countFailure(const std::string&, std::time_t, std::int32_t) override {
    return std::nullopt;
  }
  void publishBan(const std::string&, std::time_t) override {}
  void setListener(StoreListener*) override {}
  StoreHealth health() override {
    StoreHealth health;
    health.reachable = false;
    health.unreachableSince = since_;
    health.detail = reason_;
    return health;
  }

 private:
  const std::string connection_;
  const std::string reason_;
  const std::time_t since_ = wallClockSeconds();
};

// A connection string without its password, for logs and status answers.
std::string withoutPassword(const std::string& connection) {
  const std::size_t at = connection.find("password");
  return at == std::string::npos ? connection : connection.substr(0, at) + "password=...";
}

}  // namespace

StoreChoice makeStore(const std::string& connection, SettingsStore& settings, ServerLog& log,
                      bool startUp) {
  StoreChoice choice;
  if (connection.empty()) {
    choice.store = std::make_unique<FileStore>(settings, log, startUp);
    return choice;
  }
  // "files:FOLDER": the files of another install folder.
  constexpr std::string_view kFiles = "files:";
  if (connection.rfind(kFiles, 0) == 0 && connection.size() > kFiles.size() &&
      connection[kFiles.size()] == '/') {
    const std::string folder = connection.substr(kFiles.size());
    // As an install folder the server makes: its own user and group only.
    if (!makeFolders(folder, 0750)) {
      choice.error = "cannot make the folder " + folder;
      choice.store = std::make_unique<RefusedStore>(connection, choice.error);
      return choice;
    }
    choice.store = std::make_unique<FileStore>(settings, log, folder);
    return choice;
  }
  // Any other value is a PostgreSQL connection string.
  if (auto postgres = makePostgresStore(connection, settings, log, choice.error)) {
    choice.store = std::move(postgres);
    return choice;
  }
  const std::string shown = withoutPassword(connection);
  choice.store = std::make_unique<RefusedStore>(shown, choice.error);
  return choice;
}

}  // namespace vemo
