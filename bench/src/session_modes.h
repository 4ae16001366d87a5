// The ftp-load modes that measure sessions and commands: churn, noop and idle.
#pragma once

#include "load_options.h"

namespace vemo::bench {

int runChurn(const LoadOptions& options);
int runNoop(const LoadOptions& options);
int runIdle(const LoadOptions& options);

}  // namespace vemo::bench
