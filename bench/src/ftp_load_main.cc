// ftp-load: a load client that measures one FTP server figure per run (see --help).
#include <cstdio>
#include <exception>

#include "bench_socket.h"
#include "load_options.h"
#include "session_modes.h"
#include "transfer_modes.h"

namespace {

using namespace vemo::bench;

// One row of the mode table: the command-line name, whether --file must be given, and the runner
// whose return value becomes the exit status.
struct Mode {
  const char* name;
  bool needsFile;
  int (*run)(const LoadOptions&);
};

// More than one client or a time span takes the many-client path; parseLoadOptions defaults
// seconds to 0 for retr, so a plain retr is one download.
int runBinaryRetr(const LoadOptions& options) {
  if (options.clients > 1 || options.seconds > 0) {
    return runRetrMany(options);
  }
  return runRetr(options, false);
}
// ascii always runs a single download, whatever --clients or --seconds say.
int runAsciiRetr(const LoadOptions& options) {
  return runRetr(options, true);
}

constexpr Mode kModes[] = {
    {"retr", true, runBinaryRetr}, {"ascii", true, runAsciiRetr}, {"stor", true, runStor},
    {"rate", true, runRate},       {"churn", false, runChurn},    {"noop", false, runNoop},
    {"idle", false, runIdle},
};

}  // namespace

int main(int argc, char** argv) {
  LoadOptions options;
  if (!parseLoadOptions(argc, argv, &options)) {
    return 2;
  }
  // Linear search by name. Exit status 2 means a bad command line, 1 a failure during the run.
  for (const Mode& mode : kModes) {
    if (options.mode != mode.name) {
      continue;
    }
    // Checked before the run, so a missing --file never reaches the runner.
    if (mode.needsFile && options.file.empty()) {
      std::fprintf(stderr, "ftp-load: %s needs --file\n", mode.name);
      return 2;
    }
    try {
      return mode.run(options);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "ftp-load: %s: %s\n", mode.name, failure.what());
      return 1;
    }
  }
  std::fprintf(stderr, "ftp-load: unknown mode %s (see --help)\n", options.mode.c_str());
  return 2;
}
