// vemo-window-screenshots: a picture of each tab of the administration window, taken
// from a real run. It starts the server on loopback in a temporary install folder, lets
// a few clients log in, download, upload and fail, and grabs every tab while a paced
// download is running. scripts/screenshots.sh runs it on Qt's offscreen platform.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QListView>
#include <QPixmap>
#include <QTabWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "accounts/account_list.h"
#include "config/settings_defaults.h"
#include "config/settings_names.h"
#include "core/server_core.h"
#include "platform/file_descriptor.h"
#include "plugin/window_backend_impl.h"
#include "window/main_window.h"
#include "window/statistics_page.h"
#include "window/status_page.h"
#include "window/users_page.h"

namespace {

using namespace vemo;

// Just enough of an FTP client: one command, one reply; passive data connections.
class Client {
 public:
  // The server's greeting is read at construction, so the first command gets its own reply.
  explicit Client(std::uint16_t port) : control_(connectTo(port)) { reply(); }

  std::string command(const std::string& line) {
    // Commands end in CR LF. MSG_NOSIGNAL makes a send on a closed connection return an error
    // instead of raising SIGPIPE.
    const std::string bytes = line + "\r\n";
    ::send(control_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return reply();
  }
  // PASV, then `line` (RETR or STOR); sends `upload` or reads the file; the final reply.
  std::string transfer(const std::string& line, const std::string& upload = {},
                       const std::atomic<bool>* stop = nullptr) {
    const std::string passive = command("PASV");
    const std::size_t open = passive.find('(');
    int numbers[6] = {};
    // The data port comes from the six numbers in parentheses in the PASV reply. A reply without
    // them is returned as the result.
    if (open == std::string::npos ||
        std::sscanf(passive.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &numbers[0], &numbers[1],
                    &numbers[2], &numbers[3], &numbers[4], &numbers[5]) != 6) {
      return passive;
    }
    // Only the port is used, always on loopback: (127,0,0,1,195,80) gives 195 * 256 + 80 = 50000.
    FileDescriptor data(connectTo(static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5])));
    // The data connection is made before the command goes out, and the command's first reply is
    // read and dropped.
    command(line);
    // An upload goes in one send, and the close below marks its end.
    if (!upload.empty()) {
      ::send(data.get(), upload.data(), upload.size(), MSG_NOSIGNAL);
    } else {
      char buffer[16384];
      pollfd wait{data.get(), POLLIN, 0};
      // Reading polls in 100 ms steps so the stop flag is checked between reads. It ends at end of
      // file, at a read error, or once stop is set.
      while (stop == nullptr || !*stop) {
        if (::poll(&wait, 1, 100) > 0 && ::recv(data.get(), buffer, sizeof buffer, 0) <= 0) {
          break;
        }
      }
    }
    data.close();
    // The transfer's final reply is read after the data socket closes.
    return reply();
  }

 private:
  // Returns the connected loopback socket's descriptor for a FileDescriptor to own.
  static int connectTo(std::uint16_t port) {
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return handle;
  }
  std::string reply() {
    std::string text;
    char c = 0;
    pollfd wait{control_.get(), POLLIN, 0};
    // Bytes are read one at a time, waiting up to 10 seconds for each, so nothing past the reply
    // is consumed. A silent server ends the read with what has arrived.
    while (::poll(&wait, 1, 10000) > 0 && ::recv(control_.get(), &c, 1, 0) == 1) {
      text += c;
      // The newline search starts before the last character, so `last` is the current line
      // including the newline just read.
      const std::size_t start = text.rfind('\n', text.size() - 2);
      const std::string last = text.substr(start == std::string::npos ? 0 : start + 1);
      // A reply ends at a line whose fourth character is a space, as in "226 Done"; lines like
      // "211-" in a multi-line reply keep it going.
      if (c == '\n' && last.size() >= 4 && last[3] == ' ') {
        break;
      }
    }
    return text;
  }

  FileDescriptor control_;
};

void writeFile(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(4096, 'v');
  // The file is written in 4096-byte blocks of 'v' with a shorter final block, so 3000 bytes is a
  // single write of 3000.
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
  }
}

// Runs the event loop for the given time, so timers, refreshes and repaints happen while main
// waits.
void settle(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 on wrong usage and 1 when setup or a save fails.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  QApplication application(argc, argv);

  char pattern[] = "/tmp/vemo-screenshots-XXXXXX";
  // mkdtemp fills in the X's of pattern in place, so the folder name is read from pattern after
  // the call.
  const std::string folder = ::mkdtemp(pattern) != nullptr ? pattern : "";
  if (folder.empty()) {
    return 1;
  }
  const std::string share = folder + "/srv/pub";
  const std::string uploads = folder + "/srv/上传";
  std::filesystem::create_directories(share);
  std::filesystem::create_directories(uploads);
  // 64 << 20 is 64 MiB. At 256 KB/s its download takes minutes, longer than the whole run.
  writeFile(share + "/debian-12.iso", 64 << 20);
  writeFile(share + "/readme.txt", 3000);
  writeFile(share + "/产品目录.pdf", 1536 << 10);

  int status = 0;
  {
    ServerCore core;
    applyDefaultSettings(core.settings(), folder);
    // Port 0 lets the system choose a free port. The real port is written back after the start so
    // the window shows it.
    core.settings().SetInt(kSettingPort, 0, true);
    Account anna("anna");
    anna.password = "wonderland";
    anna.maxDownloadKBps = 256;  // the big download stays on screen
    anna.directories.push_back({share, kFileRead | kDirList | kDirSubdirs});
    anna.directories.push_back(
        {uploads, kFileRead | kFileWrite | kDirList | kDirCreate | kDirSubdirs});
    Account bob("bob");
    bob.password = "builder";
    bob.ratio = 3;
    bob.timeoutSeconds = 600;
    bob.directories.push_back({share, kFileRead | kDirList});
    core.accounts().replaceAccounts({anna, bob, Account("guest")});
    core.accounts().addBan("203.0.113.9");
    core.accounts().addBan("198.51.100.23");
    core.server().StartServer();
    const std::uint16_t port = core.server().listeningPort();
    core.settings().SetInt(kSettingPort, port, true);

    // What happened before the window opened: logins, a failed one, transfers.
    {
      Client early(port);
      early.command("USER anna");
      early.command("PASS wonderland");
      early.command("CWD /pub");
      early.command("TYPE I");
      early.transfer("RETR readme.txt");
      early.transfer("RETR 产品目录.pdf");
      early.command("CWD /上传");
      early.transfer("STOR 报告.txt", std::string(48000, 'r'));
      // RETR sent without PASV draws an error reply, so the log has a failed command.
      early.command("RETR missing.txt");
      early.command("QUIT");
    }
    {
      Client wrong(port);
      wrong.command("USER bob");
      // The wrong password gives a failed login.
      wrong.command("PASS guess");
    }
    // bob stays logged in and idle for the whole run.
    Client idle(port);
    idle.command("USER bob");
    idle.command("PASS builder");
    idle.command("CWD /pub");
    std::atomic<bool> stop{false};
    // The paced download runs in its own thread, since transfer blocks until stop is set.
    std::thread downloader([port, &stop] {
      Client busy(port);
      busy.command("USER anna");
      busy.command("PASS wonderland");
      busy.command("CWD /pub");
      busy.command("TYPE I");
      busy.transfer("RETR debian-12.iso", {}, &stop);
    });

    core.settings().SetInt(kSettingStatisticsPeriod, 0, true);
    ServerWindowBackend backend(core, {});
    MainWindow window(backend, kSettingWindowOpen);
    window.resize(820, 640);
    window.show();
    settle(3500);  // a few refreshes: the paced download has a speed by now
    // One more refresh just before selecting makes the session list match the sessions now active.
    window.statusPage()->refresh();
    StatusPage& statusPage = *window.statusPage();
    for (int row = 0; row < statusPage.sessions()->rowCount(); ++row) {
      // The row whose text is "anna" is made current; if there are several, the last one wins.
      if (statusPage.sessions()->row(row).text == "anna") {
        statusPage.users()->setCurrentIndex(statusPage.sessions()->index(row));
      }
    }
    UsersPage& users = *window.usersPage();
    users.users()->setCurrentIndex(users.userNames()->index(0));
    // In the users page, the first user and the second folder are made current.
    users.directories()->setCurrentIndex(users.folders()->index(1));
    const char* const names[5] = {"status", "statistics", "users", "settings", "log"};
    for (int tab = 0; tab < 5; ++tab) {
      window.tabs()->setCurrentIndex(tab);
      settle(300);
      const std::string file =
          output + "/window-" + std::to_string(tab + 1) + "-" + names[tab] + ".png";
      // A failed save sets status to 1, but the remaining tabs are still grabbed.
      if (!window.grab().save(QString::fromStdString(file))) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        status = 1;
      } else {
        std::printf("%s\n", file.c_str());
      }
    }
    // reject closes the window through done, which stops the pages' refreshes and clears the open
    // flag.
    window.reject();
    stop = true;  // the download ends; the core's end closes the idle session
    // join waits until the download thread has seen stop and its transfer has returned.
    downloader.join();
  }
  // The temporary folder is removed only after the block, once the server core is gone.
  std::filesystem::remove_all(folder);
  return status;
}
