// The command line of ftp-load.
#include "load_options.h"

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <type_traits>

namespace vemo::bench {

namespace {

constexpr const char* kUsage =
    "usage: ftp-load MODE [--host 127.0.0.1] [--port 21] [--user U] [--pass P] [options]\n"
    "modes:\n"
    "  retr   --file PATH [--clients K] [--seconds T]\n"
    "                                  binary passive download to nowhere: mib_s; with K > 1\n"
    "                                  clients at once (all log in, then start together), or T s\n"
    "                                  of repeated downloads: aggregate mib_s and slowest_s\n"
    "  ascii  --file PATH              TYPE A, then the same download: mib_s (bytes received)\n"
    "  stor   --file NAME --bytes N [--delete]   upload N bytes from memory: mib_s\n"
    "  churn  --clients P --seconds T  connect, USER, PASS, PWD, QUIT in a loop: sessions_s\n"
    "  noop   --seconds T [--clients K] NOOP round trips on one session (or K sessions at once\n"
    "                                  on one thread): rtt_s, summed over the sessions\n"
    "  idle   --sessions N --seconds T [--in-flight L]\n"
    "                                  hold N logged-in sessions (until T or SIGTERM), logging\n"
    "                                  in at most L at a time (default 5);\n"
    "                                  prints \"ready\" once all are logged in\n"
    "  rate   --file PATH --parallel K --seconds T [--warmup W] [--stagger S]\n"
    "                                  K downloads at once (started S s apart), summed rate over\n"
    "                                  T s after W s: kib_s, and each one's: each_kib_s\n"
    "  --pasv-address                  connect data connections to the address in the 227 reply\n"
    "  --tls                           explicit TLS (AUTH TLS, PBSZ 0, PROT P) for retr, stor and\n"
    "                                  churn; data connections resume the control session\n"
    "Every mode prints one line of name=value figures on standard output.\n";

// strtod must consume the whole text and give a non-negative value: "", "12x" and "-1" are
// rejected, while "2.5" and "1e3" pass.
bool toNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && *value >= 0;
}

}  // namespace

bool parseLoadOptions(int argc, char** argv, LoadOptions* options) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cerr << kUsage;
    return false;
  }
  options->mode = argv[1];
  using Setter = std::function<bool(const std::string&)>;
  // Builds a setter for any numeric field: the parsed double is cast to the field's own type, so a
  // fraction is truncated for integer fields ("--clients 2.5" stores 2).
  auto number = [](auto* target) {
    return Setter([target](const std::string& text) {
      double value = 0;
      if (!toNumber(text, &value)) {
        return false;
      }
      *target = static_cast<std::remove_pointer_t<decltype(target)>>(value);
      return true;
    });
  };
  // Text options are stored as given, with no check.
  auto text = [](std::string* target) {
    return Setter([target](const std::string& value) {
      *target = value;
      return true;
    });
  };
  // Keyed by the option name without its leading "--"; each setter returns false when the value
  // does not parse.
  const std::map<std::string, Setter> valued = {
      {"host", text(&options->server.host)},    {"port", number(&options->server.port)},
      {"user", text(&options->user)},           {"pass", text(&options->password)},
      {"file", text(&options->file)},           {"bytes", number(&options->bytes)},
      {"clients", number(&options->clients)},   {"seconds", number(&options->seconds)},
      {"sessions", number(&options->sessions)}, {"parallel", number(&options->parallel)},
      {"warmup", number(&options->warmup)},     {"in-flight", number(&options->inFlight)},
      {"stagger", number(&options->stagger)},
  };
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // These three options are flags and take no value.
    if (arg == "--delete") {
      options->deleteAfter = true;
      continue;
    }
    if (arg == "--tls") {
      options->server.tls = true;
      continue;
    }
    if (arg == "--pasv-address") {
      options->server.usePasvAddress = true;
      continue;
    }
    // An argument not starting with "--", an unknown name, a missing value or a value that fails
    // to parse all end in the usage text; ++i then skips the consumed value.
    const auto setter = arg.rfind("--", 0) == 0 ? valued.find(arg.substr(2)) : valued.end();
    if (setter == valued.end() || i + 1 >= argc || !setter->second(argv[i + 1])) {
      std::cerr << "ftp-load: bad argument: " << arg << "\n" << kUsage;
      return false;
    }
    ++i;
  }
  // A clients value of 0, whether left at its default or given explicitly, becomes the per-mode
  // default: 100 for churn, 1 for the others.
  if (options->clients == 0) {
    options->clients = options->mode == "churn" ? 100 : 1;
  }
  // Only the unset -1 can reach this, since toNumber rejects negatives; retr gets 0 (one download
  // per client), every other mode 10 s.
  if (options->seconds < 0) {
    options->seconds = options->mode == "retr" ? 0 : 10;
  }
  // Checked after the defaults are filled in, so only explicit bad values fail here; port 0 is
  // refused too.
  if (options->clients < 1 || options->sessions < 1 || options->inFlight < 1 ||
      options->parallel < 1 || options->server.port == 0) {
    std::cerr << "ftp-load: --clients, --sessions, --parallel and --port must be at least 1\n";
    return false;
  }
  return true;
}

}  // namespace vemo::bench
