// The first-start steps for a machine without a display.
#include "plugin/first_run_guidance.h"

namespace vemo {

std::string firstRunGuidance(const std::string& hostFolder) {
  // vemo-admin reaches the running host through its admin channel: the steps work while
  // the host runs, each change live at once and saved by the host.
  return "To let a first user log in (vemo-admin lies beside plugin-host, in " + hostFolder +
         "):\n"
         "  1. While the host runs, from another terminal, add a user with a password and a\n"
         "     folder (each change takes effect at once; the host saves it):\n"
         "       vemo-admin user add NAME\n"
         "       vemo-admin user password NAME\n"
         "       vemo-admin folder add NAME PATH --rights read,list,subdirs\n"
         "  2. Start the FTP server: vemo-admin start (from then on it starts with the\n"
         "     host; typing 1 here starts it this once). vemo-admin status shows who is\n"
         "     connected.\n"
         "More: plugin-host --help, vemo-admin --help.\n";
}

}  // namespace vemo
