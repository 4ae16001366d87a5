// The first-start steps for a machine without a display.
#include "plugin/first_run_guidance.h"

#include <sys/stat.h>

#include "platform/install_files.h"

namespace vemo {

std::string firstRunGuidance(const std::string& hostFolder, std::uint16_t port) {
  struct stat marker {};
  const bool service = ::stat((hostFolder + kServiceProgramMarker).c_str(), &marker) == 0;
  const std::string admin =
      service ? std::string(kServiceAdminCommand) : hostFolder + "/vemo-admin";
  const std::string where =
      service ? "the service's own vemo-admin, on the PATH" : "the vemo-admin beside plugin-host";
  const std::string portPart = port == 21 ? "" : ":" + std::to_string(port);
  // vemo-admin reaches the running host through its admin channel: the steps work while
  // the host runs, each change live at once and saved by the host.
  return "To let a first user log in (with " + where +
         "):\n"
         "  1. While the host runs, from another terminal, add a user with a password and a\n"
         "     folder (each change takes effect at once; the host saves it):\n"
         "       " +
         admin +
         " user add NAME\n"
         "       " +
         admin +
         " user password NAME\n"
         "       " +
         admin +
         " folder add NAME PATH --rights read,list,subdirs\n"
         "  2. Start the FTP server: " +
         admin +
         " start (from then on it starts with the\n"
         "     host; typing 1 here starts it this once). " +
         admin +
         " status shows who\n"
         "     is connected.\n"
         "  3. A client reaches a file of that folder as\n"
         "       ftp://NAME@HOST" +
         portPart +
         "/FOLDER/FILE\n"
         "     where FOLDER is the last part of PATH (PATH /srv/ftp/music: /music/...).\n"
         "More: plugin-host --help, " +
         admin + " --help.\n";
}

}  // namespace vemo
