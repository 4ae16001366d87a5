// plugin-host: a small stand-in for the host application. Loads the plug-ins of the
// Plugins folder beside this program, prints their status texts, takes menu commands on
// standard input, has the plug-ins reload on SIGHUP, and shuts them down on SIGINT,
// SIGTERM or "quit". Under a service manager (NOTIFY_SOCKET) it says when the service is
// ready, reloading and stopping.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_loader.h"

namespace {

constexpr size_t kMaxInputLine = 4096;

// Laid out so that help2man turns it into the manual page as well.
constexpr const char* kHelpText =
    "Usage: plugin-host [--start]\n"
    "\n"
    "Loads every plug-in module (*.so) in the Plugins folder beside this program, starts\n"
    "it, prints each status text a plug-in reports as one line on standard output, and\n"
    "runs the commands read from standard input. End of input is not a quit, so the host\n"
    "can run as a service with no input (plugin-host --start < /dev/null).\n"
    "\n"
    "Options:\n"
    "  --start          start the FTP server of each plug-in at once (menu command 1);\n"
    "                   when one cannot start, say why and exit with status 1\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Commands on standard input, one a line:\n"
    "  1                start the FTP server\n"
    "  2                stop the FTP server\n"
    "  3                open the administration window (needs a display)\n"
    "  5                open the documentation\n"
    "  7                show the about text\n"
    "  menu             print each plug-in's menu\n"
    "  quit             shut every plug-in down and exit\n"
    "\n"
    "A number runs that menu command on every plug-in; a full menu item id (plug-in\n"
    "number times 256 plus the command) runs it on that plug-in only.\n"
    "\n"
    "Signals:\n"
    "  SIGINT, SIGTERM  shut every plug-in down (the server saves its settings and\n"
    "                   accounts) and exit\n"
    "  SIGHUP           reload: the server reopens its text log and loads its TLS\n"
    "                   certificate and key again for new connections, and says so in\n"
    "                   the log (systemctl reload sends it)\n"
    "\n"
    "Under systemd (Type=notify) the host says READY=1 once the servers it was told to\n"
    "start are listening, RELOADING=1 and READY=1 around a reload and STOPPING=1 at the\n"
    "shut-down; the module reports its sessions and speeds as the service's status and,\n"
    "where the unit sets WatchdogSec=, pings the watchdog only while it answers.\n"
    "\n"
    "Exit status: 0 after a clean shut-down, 1 when --start could not start a plug-in's\n"
    "server (the reason is on standard error), 2 when the command line is wrong.\n"
    "\n"
    "Files:\n"
    "The Vemo FTP Server module keeps its state in its install folder, named by the file\n"
    "  ${XDG_CONFIG_HOME:-$HOME/.config}/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/"
    "Vemo FTP Server/Path\n"
    "(without it, the first start uses \"Plugins/Vemo FTP Server\" beside this program\n"
    "and writes that path there). The install folder holds VemoFTP.ini (settings, saved\n"
    "at shut-down), VemoFTP.accounts (the accounts), VemoFTP.log (the access log),\n"
    "VemoFTP.binlog (the transfer log behind the statistics), and while the host runs\n"
    "VemoFTP.lock (held) and VemoFTP.sock (the admin channel, open to this user only).\n"
    "vemo-admin, beside this program, manages users, folders, settings and the running\n"
    "server's sessions: live through the admin channel while the host runs, in the files\n"
    "while it does not. The packaged service is managed with sudo vemo-admin.\n";

std::mutex gStatusMutex;
std::map<std::uint32_t, std::string> gLastStatus;
std::map<std::uint32_t, const void*> gLastIcon;
// The answers to kHostCommandReport, by plug-in.
std::map<std::uint32_t, std::string> gReports;

// Status reports come from the plug-ins' own threads: one line per changed text.
void statusCallback(std::uint32_t hostId, const void* icon, std::uint32_t, std::uint32_t,
                    const char* text) {
  if (icon == nullptr) {
    std::lock_guard lock(gStatusMutex);
    gReports[hostId] = text != nullptr ? text : "";
    return;
  }
  std::string line;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (p[0] == '\r' && p[1] == '\n') {
      line += " | ";
      ++p;
    } else {
      line += *p;
    }
  }
  std::lock_guard lock(gStatusMutex);
  auto& last = gLastStatus[hostId];
  // Into a file or the journal, a line per change of state (running, busy, stopped): the
  // speeds a busy line shows change every second and would flood it.
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const void*& lastIcon = gLastIcon[hostId];
  if (last == line || (!terminal && icon == lastIcon)) {
    return;
  }
  last = line;
  lastIcon = icon;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// After --start: false, with each plug-in's reason on standard error, when one does not
// serve.
bool allServing(std::vector<std::unique_ptr<host::LoadedPlugin>>& plugins) {
  bool serving = true;
  for (auto& loaded : plugins) {
    loaded->plugin().OnMenuCommand(kHostCommandReport);
    std::string why;
    {
      std::lock_guard lock(gStatusMutex);
      why = gReports[loaded->plugin().hostId];
    }
    if (!why.empty()) {
      for (auto at = why.find("\r\n"); at != std::string::npos; at = why.find("\r\n")) {
        why.replace(at, 2, " | ");
      }
      std::fprintf(stderr, "plugin-host: %s did not start: %s\n", loaded->plugin().GetName(),
                   why.c_str());
      sd_notifyf(0, "STATUS=%s did not start: %s", loaded->plugin().GetName(), why.c_str());
      serving = false;
    }
  }
  return serving;
}

void shutDown(std::vector<std::unique_ptr<host::LoadedPlugin>>& plugins) {
  sd_notify(0, "STOPPING=1");
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) {
    (*it)->plugin().Shutdown();
  }
  while (!plugins.empty()) {
    plugins.pop_back();  // reverse load order
  }
}

std::string executableFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) {
    return ".";
  }
  std::string path(buffer.data(), static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void printMenus(std::vector<std::unique_ptr<host::LoadedPlugin>>& plugins) {
  for (auto& loaded : plugins) {
    std::unique_ptr<PluginMenu> menu(loaded->plugin().BuildMenu());
    std::printf("%s:\n", loaded->plugin().GetName());
    if (menu) {
      for (const auto& item : menu->items) {
        if (item.separator) {
          std::printf("  ----\n");
        } else {
          std::printf("  %u  %s\n", item.id & 0xFFu, item.text.c_str());
        }
      }
    }
  }
  std::fflush(stdout);
}

// A number n runs OnMenuCommand(n) on every plug-in; a full menu id (hostId << 8 | n)
// only on the plug-in it belongs to.
void runCommand(std::vector<std::unique_ptr<host::LoadedPlugin>>& plugins, unsigned long id) {
  const auto hostId = static_cast<std::uint32_t>(id >> 8);
  const auto command = static_cast<std::uint32_t>(id & 0xFFu);
  for (auto& loaded : plugins) {
    if (hostId == 0 || loaded->plugin().hostId == hostId) {
      loaded->plugin().OnMenuCommand(command);
    }
  }
}

enum class LineResult { kContinue, kQuit };

LineResult handleLine(std::vector<std::unique_ptr<host::LoadedPlugin>>& plugins, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  const auto start = line.find_first_not_of(" \t");
  line = start == std::string::npos ? "" : line.substr(start);
  if (line.empty()) {
    return LineResult::kContinue;
  }
  if (line == "quit") {
    return LineResult::kQuit;
  }
  if (line == "menu") {
    printMenus(plugins);
    return LineResult::kContinue;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(line.c_str(), &end, 10);
  if (errno == 0 && end != nullptr && *end == '\0' && line[0] != '-' && id <= 0xFFFFFFFFul) {
    runCommand(plugins, id);
  } else {
    std::fprintf(stderr, "plugin-host: commands are a menu number, \"menu\" or \"quit\"\n");
  }
  return LineResult::kContinue;
}

}  // namespace

int main(int argc, char** argv) {
  bool startServers = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--start") == 0) {
      startServers = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelpText, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("plugin-host (Vemo FTP Server) %s\n", VEMO_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "usage: %s [--start]; %s --help explains more\n", argv[0], argv[0]);
      return 2;
    }
  }

  // Signals are read from a descriptor on this thread; every thread the plug-ins start
  // inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  ::signal(SIGPIPE, SIG_IGN);

  auto plugins = host::loadPlugins(executableFolder() + "/Plugins");
  if (plugins.empty()) {
    std::fprintf(stderr, "plugin-host: no plug-ins in %s/Plugins\n", executableFolder().c_str());
  }
  std::uint32_t nextId = 1;
  for (auto& loaded : plugins) {
    loaded->plugin().hostId = nextId++;
    loaded->plugin().hostStatusCallback = &statusCallback;
    loaded->plugin().Startup();
  }
  if (startServers) {
    for (auto& loaded : plugins) {
      loaded->plugin().OnMenuCommand(1);
    }
    // A service that cannot serve must not look alive (systemd would call it active).
    if (!allServing(plugins)) {
      shutDown(plugins);
      return 1;
    }
  }
  // With --start the listeners are bound by now: clients may come.
  sd_notify(0, "READY=1");

  bool inputOpen = true;
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
          info.ssi_signo == SIGHUP) {
        // The service manager holds further reloads back until READY=1 comes again.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu",
                   static_cast<unsigned long long>(now.tv_sec) * 1000000ull +
                       static_cast<unsigned long long>(now.tv_nsec) / 1000ull);
        for (auto& loaded : plugins) {
          loaded->plugin().OnMenuCommand(kHostCommandReload);
        }
        sd_notify(0, "READY=1");
        continue;
      }
      break;  // SIGINT or SIGTERM
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[1024];
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0) {
        inputOpen = false;  // end of input is not a quit: we may run as a service
        continue;
      }
      pending.append(buffer, static_cast<size_t>(n));
      bool quit = false;
      for (auto lf = pending.find('\n'); lf != std::string::npos && !quit;
           lf = pending.find('\n')) {
        const std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        quit = handleLine(plugins, line) == LineResult::kQuit;
      }
      if (quit) {
        break;
      }
      if (pending.size() > kMaxInputLine) {
        pending.clear();
      }
    }
  }

  shutDown(plugins);
  if (signalFd >= 0) {
    ::close(signalFd);
  }
  return 0;
}
