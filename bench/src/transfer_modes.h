// The ftp-load modes that move file contents: retr, ascii, stor and rate.
#pragma once

#include "load_options.h"

namespace vemo::bench {

// Each runs one measurement, prints its figures as one line and returns the exit status.
int runRetr(const LoadOptions& options, bool ascii);
int runStor(const LoadOptions& options);
int runRate(const LoadOptions& options);

}  // namespace vemo::bench
