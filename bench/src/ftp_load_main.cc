// ftp-load: a load client that measures one FTP server figure per run (see --help).
#include <cstdio>
#include <exception>

#include "bench_socket.h"
#include "load_options.h"
#include "session_modes.h"
#include "transfer_modes.h"

int main(int argc, char** argv) {
  using namespace vemo::bench;
  LoadOptions options;
  if (!parseLoadOptions(argc, argv, &options)) {
    return 2;
  }
  try {
    if ((options.mode == "retr" || options.mode == "ascii" || options.mode == "stor" ||
         options.mode == "rate") &&
        options.file.empty()) {
      std::fprintf(stderr, "ftp-load: %s needs --file\n", options.mode.c_str());
      return 2;
    }
    if (options.mode == "retr")
      return runRetr(options, false);
    if (options.mode == "ascii")
      return runRetr(options, true);
    if (options.mode == "stor")
      return runStor(options);
    if (options.mode == "rate")
      return runRate(options);
    if (options.mode == "churn")
      return runChurn(options);
    if (options.mode == "noop")
      return runNoop(options);
    if (options.mode == "idle")
      return runIdle(options);
    std::fprintf(stderr, "ftp-load: unknown mode %s (see --help)\n", options.mode.c_str());
    return 2;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "ftp-load: %s: %s\n", options.mode.c_str(), failure.what());
    return 1;
  }
}
