// What one server of several on a PostgreSQL store keeps for itself: its node id (stable
// for its install folder, so that its record ids never meet another node's, nor its own
// of an earlier run), and whether the database can be reached now, told to the log once
// when it is lost and once when it is back.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace vemo::pg {

struct NodeIdentity {
  std::string id;                   // random, kept in the install folder
  std::uint64_t firstSequence = 0;  // above every sequence an earlier run of this node used
};

// Reads (or makes) the node file in `installFolder`, moving its run counter on (the file
// is replaced atomically). A folder that cannot be written gets a node id for this run.
NodeIdentity loadNodeIdentity(const std::string& installFolder);

class Reachability {
 public:
  explicit Reachability(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

  void lost(const std::string& detail);
  // `queued`: what still waits to be written, for the log line.
  void back(std::uint64_t queued);

  struct State {
    bool reachable = true;
    std::time_t since = 0;
    std::string detail;
  };
  State state();
  // "the store (PostgreSQL) cannot be reached since <time>: <detail>"
  std::string refusal();

 private:
  const std::function<void(const std::string&)> log_;
  std::mutex lock_;  // guards state_; the log is written after it is released
  State state_;
};

}  // namespace vemo::pg
