// The tests' throw-away PostgreSQL cluster (see postgres_cluster.h).
#include "support/postgres_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace vemo::test {
namespace {

// The unprivileged user the server runs as when the tests run as root.
constexpr uid_t kOwnerUid = 65534;
constexpr gid_t kOwnerGid = 65534;

// Each entry of /usr/lib/postgresql is read with atoi as a version number. A name that is not
// numeric gives 0 and can never beat the starting 0. The highest version whose bin/initdb is
// executable wins: with "15" and "16" both present the result is ".../16/bin". The result is ""
// when there is none, and the constructor reports that as not installed.
std::string newestBinaries() {
  std::string best;
  int bestVersion = 0;
  // With an error_code, a missing /usr/lib/postgresql yields an empty loop instead of an
  // exception.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
    const int version = std::atoi(entry.path().filename().c_str());
    const std::string bin = entry.path().string() + "/bin";
    if (version > bestVersion && ::access((bin + "/initdb").c_str(), X_OK) == 0) {
      bestVersion = version;
      best = bin;
    }
  }
  return best;
}

}  // namespace

// The steps run in order and each failure sets error_ and returns, so later steps never run.
// folder_ is set only after mkdtemp succeeds, which is what lets the destructor skip cleanup when
// no folder was made.
PostgresCluster::PostgresCluster() : binaries_(newestBinaries()) {
  if (binaries_.empty()) {
    error_ =
        "PostgreSQL is not installed (no /usr/lib/postgresql/<version>/bin/initdb): "
        "install the Debian package postgresql";
    return;
  }
  // mkdtemp rewrites the trailing XXXXXX in place, so after success pattern holds the real folder
  // path.
  std::string pattern = (std::filesystem::temp_directory_path() / "vemo-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a temporary folder for PostgreSQL";
    return;
  }
  folder_ = pattern;
  // Under root, runAsOwner drops to kOwnerUid before running initdb, so the folder must already
  // belong to that user or initdb could not write data/ inside it.
  if (::geteuid() == 0 && ::chown(folder_.c_str(), kOwnerUid, kOwnerGid) != 0) {
    error_ = "cannot hand " + folder_ + " to the unprivileged user";
    return;
  }
  // Trust authentication for user vemo lets conninfo's strings connect with no password.
  if (!runAsOwner({binaries_ + "/initdb", "-D", folder_ + "/data", "-U", "vemo", "-A", "trust",
                   "-E", "UTF8", "--no-sync", "--no-instructions"})) {
    error_ = "initdb failed (see " + folder_ + "/command.log)";
    return;
  }
  // These lines are appended after initdb's own settings, and PostgreSQL takes the last value
  // given. An empty listen_addresses turns TCP off, so the socket in folder_, which conninfo's
  // host= names, is the only way in.
  std::ofstream(folder_ + "/data/postgresql.conf", std::ios::app)
      << "listen_addresses = ''\nunix_socket_directories = '" << folder_
      << "'\nfsync = off\nmax_connections = 100\n";
  if (!start()) {
    error_ = "the PostgreSQL server did not start (see " + folder_ + "/server.log)";
  }
}

// The server is stopped only when postmaster.pid names a live process, then the folder is deleted
// with the data, the socket and both logs.
PostgresCluster::~PostgresCluster() {
  if (!folder_.empty()) {
    if (isRunning()) {
      runAsOwner({binaries_ + "/pg_ctl", "stop", "-D", folder_ + "/data", "-m", "immediate"});
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// The child drops root in the order setgroups, setgid, setuid, because once the uid is dropped the
// groups can no longer be changed. Exit code 126 means the drop failed and 127 means execv failed;
// both make this return false. Every command appends to the same command.log, and execv runs
// argv[0] by its path with no PATH search.
bool PostgresCluster::runAsOwner(const std::vector<std::string>& command) {
  // Everything the child needs is made before the fork: the tests have threads running,
  // so the child calls nothing but system calls.
  const std::string logPath = folder_ + "/command.log";
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  const bool dropRoot = ::geteuid() == 0;
  const pid_t child = ::fork();
  if (child < 0) {
    return false;
  }
  if (child == 0) {
    if (dropRoot &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOwnerGid) != 0 || ::setuid(kOwnerUid) != 0)) {
      ::_exit(126);
    }
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it. Only a normal exit with code 0 counts as
  // success.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// With -w, pg_ctl waits up to 30 seconds for the server to accept connections, so true means the
// server is ready to use. The server's own output goes to server.log.
bool PostgresCluster::start() {
  return runAsOwner({binaries_ + "/pg_ctl", "start", "-D", folder_ + "/data", "-w", "-t", "30",
                     "-l", folder_ + "/server.log"});
}

// Signal 0 checks only that the pid in the first line of postmaster.pid exists; nothing is
// delivered. A missing or unreadable file gives false.
bool PostgresCluster::isRunning() const {
  std::ifstream pidFile(folder_ + "/data/postmaster.pid");
  pid_t pid = 0;
  return (pidFile >> pid) && pid > 0 && ::kill(pid, 0) == 0;
}

// A pid that is missing or not positive returns false before any kill. The function does not
// restart the server; a caller that wants it back must call start() afterwards.
bool PostgresCluster::killHard() {
  std::ifstream pidFile(folder_ + "/data/postmaster.pid");
  pid_t pid = 0;
  if (!(pidFile >> pid) || pid <= 0) {
    return false;
  }
  // pg_ctl starts the postmaster in a session of its own: its process group holds every
  // server process.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // The group is polled every 20 ms for at most 10 seconds. The return value is true only once no
  // process of the group is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::kill(-pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::kill(-pid, 0) != 0;
}

// A host that is a folder path makes libpq use the Unix socket in that folder. For example, folder
// /tmp/vemo-pg-abc and name test3 give "host=/tmp/vemo-pg-abc user=vemo dbname=test3".
std::string PostgresCluster::conninfo(const std::string& name) const {
  return "host=" + folder_ + " user=vemo dbname=" + name;
}

// Databases are created through the maintenance database "postgres". The counter goes up before
// CREATE runs, so names test1, test2 and so on never repeat within one cluster, even after a
// failure.
std::string PostgresCluster::createDatabase() {
  if (!ok()) {
    return {};
  }
  // Names made here, of letters and digits only.
  const std::string name = "test" + std::to_string(++databases_);
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(conninfo("postgres").c_str()),
                                                          &PQfinish);
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexec(connection.get(), ("CREATE DATABASE " + name).c_str()), &PQclear);
  // Setting error_ here makes ok() false, so every later createDatabase call also returns "".
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    error_ = std::string("CREATE DATABASE failed: ") + PQerrorMessage(connection.get());
    return {};
  }
  return conninfo(name);
}

namespace {

// GoogleTest calls SetUp before the first test and TearDown after the last. Because cluster()
// creates the cluster lazily, a call made before SetUp still works and SetUp then reuses that
// cluster. TearDown's reset runs the destructor, which stops the server and deletes the folder.
class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { cluster(); }
  void TearDown() override { cluster_.reset(); }

  PostgresCluster& cluster() {
    if (!cluster_) {
      cluster_ = std::make_unique<PostgresCluster>();
    }
    return *cluster_;
  }

 private:
  std::unique_ptr<PostgresCluster> cluster_;
};

// The function-local static runs its initializer once, so the environment is registered a single
// time however often this is called.
PostgresEnvironment* environment() {
  // GoogleTest owns the environments it is given and deletes them at its end.
  static PostgresEnvironment* const registered = [] {
    auto* made = new PostgresEnvironment;  // NOLINT: handed over to GoogleTest
    ::testing::AddGlobalTestEnvironment(made);
    return made;
  }();
  return registered;
}

// Registered before main runs the tests.
[[maybe_unused]] PostgresEnvironment* const kRegistered = environment();

}  // namespace

// After TearDown has reset the cluster, a further call here would start a new one.
PostgresCluster& postgresCluster() {
  return environment()->cluster();
}

}  // namespace vemo::test
