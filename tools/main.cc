// vemo-admin: manages a Vemo FTP Server's install folder from the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "platform/host_path.h"
#include "platform/install_files.h"
#include "platform/install_folder.h"
#include "platform/registry.h"

namespace {

// The install folder, as the module finds it; but the program of a packaged service run
// without the service's registry (root calling it by its path) would make a second install
// folder below the program, one the service never sees: it refuses and names the command.
std::string installFolderOfThisRun() {
  const std::string programFolder = vemo::parentFolder(vemo::hostExecutablePath());
  struct stat marker {};
  if (::stat((programFolder + vemo::kServiceProgramMarker).c_str(), &marker) == 0 &&
      vemo::readRegistryValue(vemo::kVemoRegistryKey, "Path")
              .value_or("")
              .find_first_not_of("\r\n") == std::string::npos) {
    std::cerr << "vemo-admin: " << programFolder
              << " holds the programs of the vemo-ftp-server service; manage the service with `"
              << vemo::kServiceAdminCommand
              << " ...`, which works on the service's install folder as the service's user\n";
    return "";
  }
  return vemo::findInstallFolder();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  vemo::admin::AdminEnvironment environment;
  // The same look-up as the server module: its folder lies beside this program too.
  environment.findInstallFolder = [] { return installFolderOfThisRun(); };
  environment.in = &std::cin;
  environment.inIsTerminal = ::isatty(STDIN_FILENO) != 0;
  environment.out = &std::cout;
  environment.err = &std::cerr;
  const int code = vemo::admin::runAdmin(words, environment);
  std::cout.flush();
  return std::cout.good() ? code : vemo::admin::kExitFailed;
}
