// The first-start steps for a machine without a display.
#include "plugin/first_run_guidance.h"

namespace vemo {

std::string firstRunGuidance(const std::string& hostFolder) {
  // The host holds the install folder while it runs, and vemo-admin changes it only while
  // nothing holds it: the steps stop the host first.
  return "To let a first user log in (vemo-admin lies beside plugin-host, in " + hostFolder +
         "):\n"
         "  1. Stop the host: type quit (or, for the service: systemctl stop "
         "vemo-ftp-server).\n"
         "     vemo-admin changes users and settings only while the host is stopped.\n"
         "  2. Add a user with a password and a folder:\n"
         "       vemo-admin user add NAME\n"
         "       vemo-admin user password NAME\n"
         "       vemo-admin folder add NAME PATH --rights read,list,subdirs\n"
         "  3. Start the FTP server: plugin-host --start (or type 1 while the host runs;\n"
         "     vemo-admin setting set Active yes starts it with every start of the host).\n"
         "More: plugin-host --help, vemo-admin --help.\n";
}

}  // namespace vemo
