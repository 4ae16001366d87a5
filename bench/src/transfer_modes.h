// The ftp-load modes that move file contents: retr, ascii, stor and rate.
#pragma once

#include "load_options.h"

namespace vemo::bench {

// Each runs one measurement, prints its figures as one line and returns the exit status.
int runRetr(const LoadOptions& options, bool ascii);
// Several downloads at once, each client on its own thread: all log in first, then start
// together; with --seconds each repeats its download until that time has passed.
int runRetrMany(const LoadOptions& options);
int runStor(const LoadOptions& options);
int runRate(const LoadOptions& options);

}  // namespace vemo::bench
