// FtpPlugin: the object the host drives. Start-up and shut-down of the whole server, the
// context menu and its commands, and the status thread that reports to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/server_core.h"
#include "platform/folder_lock.h"
#include "platform/message_box.h"
#include "plugin/admin_socket.h"
#include "plugin/local_texts.h"
#include "plugin/plugin_api.h"
#include "plugin/plugin_icon.h"
#include "plugin/window_backend_impl.h"
#include "plugin/window_library.h"
#include "plugin/window_toolkit.h"
#include "threads/semaphore.h"
#include "threads/worker_thread.h"
#include "web/web_server.h"

namespace vemo {

class FtpPlugin : public PluginInterface {
 public:
  // The word GetFlags answers: fixed by the host contract (131074), its meaning is the
  // host's; the module reads nothing from it.
  static constexpr std::uint32_t kHostContractFlags = 0x00020002;
  // Menu command numbers (the low 8 bits of a menu item's id).
  enum Command : std::uint32_t {
    kCommandStartServer = 1,
    kCommandStopServer = 2,
    kCommandOpenWindow = 3,
    kCommandDocumentation = 5,
    kCommandAbout = 7,
  };

  FtpPlugin() = default;
  virtual ~FtpPlugin();
  FtpPlugin(const FtpPlugin&) = delete;
  FtpPlugin& operator=(const FtpPlugin&) = delete;

  void Startup() override;
  void Shutdown() override;
  std::uint32_t GetFlags() override { return kHostContractFlags; }
  const char* GetName() override;
  PluginMenu* BuildMenu() override;
  void OnMenuCommand(std::uint32_t command) override;

  // The server's objects from Startup to Shutdown (null outside), for the callers of the
  // administrator's actions that the host does not drive.
  ServerCore* serverCore() { return core_.get(); }

 private:
  // The status loop: reports to the host once a second or when woken.
  void Run();
  void reportStatus(int& lastState);
  // kHostCommandReload: the text log reopened, the certificate loaded again, and said.
  void reload();
  // kHostCommandReport: why the FTP server does not run; empty when it does.
  std::string whyNotServing();
  // The menu's start and stop: the administrator's actions, recorded in "Active", unless
  // another instance holds the install folder.
  void startServer();
  void stopServer();
  // Takes the install folder's lock; false (with `lockRefusal_` set) when another
  // instance holds it.
  bool lockInstallFolder(const std::string& folder, int attempts);
  void report(const PluginIcon& icon, const std::string& text);
  void openWindow();
  void deleteClosedWindow();
  void showWelcome();
  // The window toolkit, started on first use; null (with the reason) when there is none.
  WindowToolkit* startWindowToolkit(std::string& whyNot);
  void closeWindow();

  // Where the server's and the plug-in's messages for the local user go; dialogs while the
  // window's toolkit runs. Outlives core_.
  MessageBox messageBox_;
  // The server's objects, from Startup to Shutdown. Built and dropped on the host's
  // thread while the status thread is not running.
  std::unique_ptr<ServerCore> core_;
  // The window's way to the server; made at the first opening, dropped once the toolkit
  // has ended.
  std::unique_ptr<ServerWindowBackend> windowBackend_;
  // Used on the host's thread only (the status thread deletes windows, never the toolkit).
  // Declared before the window so that the window goes first.
  WindowLibrary windowLibrary_;
  std::mutex windowMutex_;  // guards window_ between the host's and the status thread
  std::unique_ptr<Window> window_;
  Semaphore wakeSemaphore_;
  std::unique_ptr<FolderLock> installLock_;
  std::string installFolder_;
  std::string lockRefusal_;        // why the install folder is not ours; host's thread only
  std::string lastServiceStatus_;  // the status thread's last STATUS= line; its own
  // "Language" as read at start; written on the host's thread before the status thread
  // starts, read by both.
  TextLanguage language_ = TextLanguage::kChinese;
  // vemo-admin's way in while the module runs; declared after core_, so it goes first.
  std::unique_ptr<AdminSocket> adminChannel_;
  // The web administration (when WebAdminAddress names an address); after the admin
  // channel, so it goes first.
  std::unique_ptr<WebAdminServer> webAdmin_;
  // The status thread; last, so it has ended before anything it reports on goes.
  WorkerThread statusThread_{
      {.run = [this] { Run(); }, .wakeForStop = [this] { wakeSemaphore_.Release(); }}};
};

// Where the documentation and the about text point.
std::string documentationAddress();
std::string aboutText();

}  // namespace vemo
