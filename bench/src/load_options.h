// The command line of ftp-load: "--name value" pairs over a table of known names.
#pragma once

#include <cstdint>
#include <string>

#include "control_connection.h"

namespace vemo::bench {

struct LoadOptions {
  std::string mode;
  ServerAddress server;
  std::string user = "bench";
  std::string password = "bench";
  std::string file;                   // retr, ascii, rate: path to download; stor: name to store
  std::uint64_t bytes = 64ULL << 20;  // stor: bytes to upload
  int clients = 0;           // churn (default 100), retr, noop (default 1): parallel clients
  double seconds = -1;       // churn, noop, rate (default 10), retr (default 0: one download
                             // each): measuring time; idle (default 10): how long to hold
  int sessions = 1000;       // idle: sessions to hold
  int inFlight = 5;          // idle, noop with clients: logins under way at once
  int parallel = 1;          // rate: downloads at once
  double warmup = 2;         // rate: seconds before the measured window opens
  double stagger = 0;        // rate: seconds between the starts of the downloads
  bool deleteAfter = false;  // stor: DELE the file afterwards
};

// Parses argv; on a bad command line prints the usage to standard error and returns false.
bool parseLoadOptions(int argc, char** argv, LoadOptions* options);

}  // namespace vemo::bench
