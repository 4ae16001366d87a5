// vemo-admin: manages a Vemo FTP Server's install folder from the command line.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "platform/install_folder.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  vemo::admin::AdminEnvironment environment;
  // The same look-up as the server module: its folder lies beside this program too.
  environment.findInstallFolder = [] { return vemo::findInstallFolder(); };
  environment.in = &std::cin;
  environment.inIsTerminal = ::isatty(STDIN_FILENO) != 0;
  environment.out = &std::cout;
  environment.err = &std::cerr;
  const int code = vemo::admin::runAdmin(words, environment);
  std::cout.flush();
  return std::cout.good() ? code : vemo::admin::kExitFailed;
}
