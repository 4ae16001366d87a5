// FtpPlugin: start-up, shut-down, menu commands and the status loop.
#include "plugin/ftp_plugin.h"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "config/settings_names.h"
#include "core/admin_actions.h"
#include "ftp/ftp_session.h"
#include "logs/journal.h"
#include "logs/server_log.h"
#include "platform/file_util.h"
#include "platform/host_path.h"
#include "platform/install_files.h"
#include "platform/install_folder.h"
#include "platform/message_box.h"
#include "platform/shell_open.h"
#include "platform/version.h"
#include "plugin/first_run_guidance.h"
#include "plugin/status_text.h"

namespace vemo {

std::string documentationAddress() {
  // The README travels with the build in the same folder as the host program.
  return "file://" + parentFolder(hostExecutablePath()) + "/README.md";
}

std::string aboutText() {
  return std::string(kPluginName) + " " + kProductVersion +
         "\r\n"
         "Vemo FTP Server for Linux, by the Vemo FTP Server developers.\r\n"
         "Free to use and share; provided as is, without warranty.\r\n" +
         documentationAddress();
}

FtpPlugin::~FtpPlugin() {
  if (windowLibrary_.onToolkitThread()) {
    // exit() inside the toolkit (its display went away): the window cannot be deleted
    // on a thread that is ending the process, and need not be.
    std::lock_guard lock(windowMutex_);
    static_cast<void>(window_.release());
  }
}

const char* FtpPlugin::GetName() {
  return kPluginName;
}

void FtpPlugin::Startup() {
  {
    std::lock_guard lock(windowMutex_);
    window_.reset();
  }
  const std::string folder = findInstallFolder();
  // Its files name users, addresses and file names: the server's own user and group only.
  makeFolders(folder, kInstallFolderMode);
  installFolder_ = folder;
  // Tells the command-line admin tool that a running server owns this folder. The tool
  // holds the lock only for the moment of one change, so a short wait is enough.
  if (!lockInstallFolder(folder, 50)) {
    std::fprintf(stderr, "Vemo FTP Server: %s\n", lockRefusal_.c_str());
  }

  core_ = std::make_unique<ServerCore>(ServerCore::Mode::kWithServer, &messageBox_);
  core_->loadInstallFolder(folder);
  SettingsStore& settings = core_->settings();
  // Read once: the status line, the menu and the window keep one language until a restart.
  language_ = textLanguageOf(settings.GetString(kSettingLanguage));
  if (settings.GetBool(kSettingServerActive) && installLock_ && core_->storeRefusal().empty()) {
    core_->server().StartServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  statusThread_.Start();
  adminChannel_ = startAdminChannel(*core_, [this] { wakeSemaphore_.Release(); });
  if (installLock_) {
    webAdmin_ = startWebAdmin(*core_, [this] { wakeSemaphore_.Release(); });
  }

  if (settings.GetBool(kSettingFirstTime)) {
    settings.SetBool(kSettingFirstTime, false, true);
    showWelcome();
  }
}

bool FtpPlugin::lockInstallFolder(const std::string& folder, int attempts) {
  const std::string lockFile = folder + kLockFileName;
  for (int attempt = 0; attempt < attempts && !installLock_; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    installLock_ = FolderLock::acquire(lockFile);
  }
  if (installLock_) {
    lockRefusal_.clear();
    return true;
  }
  const std::optional<pid_t> holder = FolderLock::holderPid(lockFile);
  lockRefusal_ = "the install folder " + folder + " is held by another instance (" +
                 (holder ? "process " + std::to_string(*holder) : std::string("a process")) +
                 " holds " + lockFile +
                 "), so this one serves nothing: stop that one first, or give this one "
                 "another install folder.";
  return false;
}

void FtpPlugin::startServer() {
  // Two servers on one install folder would overwrite each other's files.
  if (!installLock_ && !lockInstallFolder(installFolder_, 1)) {
    messageBox_.show(kPluginName, "Error: " + lockRefusal_);
    return;
  }
  if (!core_->storeRefusal().empty()) {
    messageBox_.show(kPluginName, "Error: " + core_->storeRefusal());
    return;
  }
  // A port that cannot be opened has been said by the server already (a message box).
  actions::startServer(*core_);
}

void FtpPlugin::stopServer() {
  // Without the install folder nothing was started, and its files are another's.
  if (installLock_) {
    actions::stopServer(*core_);
  }
}

std::string FtpPlugin::whyNotServing() {
  if (!core_) {
    return "not started";
  }
  if (core_->server().IsServerRunning()) {
    return "";
  }
  if (!installLock_) {
    return lockRefusal_;
  }
  const std::string failure = core_->server().startFailure();
  return failure.empty() ? "the FTP server is stopped" : failure;
}

void FtpPlugin::reload() {
  if (!core_) {
    return;
  }
  core_->log().reopen();
  std::string tls = core_->server().reloadTls();
  std::string webError;
  if (webAdmin_ && !webAdmin_->reloadCertificate(webError)) {
    tls += (tls.empty() ? "" : "; ") + std::string("web administration kept its certificate: ") +
           webError;
  }
  const std::string what = "Reloaded: text log reopened" + (tls.empty() ? "" : "; " + tls);
  core_->log().append("# " + what + " " + logTimestamp() + "\r\n");
  core_->log().event(reloadEvent(what));
  if (core_->hasServer()) {
    core_->registry().postStatusEvent(StatusEventKind::kServer, eventTimestamp() + " --- " + what);
  }
}

void FtpPlugin::showWelcome() {
  const std::string text = welcomeText(language_);
  std::string whyNot;
  WindowToolkit* gui = startWindowToolkit(whyNot);
  if (gui == nullptr) {
    // No window to show it in: the welcome goes to standard output, followed by the steps
    // that lead to a first login without one (one write keeps status lines out of it).
    const std::string shown =
        text + firstRunGuidance(parentFolder(hostExecutablePath()),
                                static_cast<std::uint16_t>(core_->settings().GetInt(kSettingPort)));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    return;
  }
  gui->showMessage(kPluginName, text, true);
  core_->settings().SetBool(kSettingWindowMade, true, false);
  std::lock_guard lock(windowMutex_);
  window_ = gui->openWindow(kSettingWindowOpen);
}

WindowToolkit* FtpPlugin::startWindowToolkit(std::string& whyNot) {
  if (!displayAvailable()) {
    whyNot = "needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";
    return nullptr;
  }
  if (!windowBackend_) {
    WindowHooks hooks;
    hooks.openDocumentation = [] { shellOpen(documentationAddress()); };
    hooks.serverStateChanged = [this] { wakeSemaphore_.Release(); };
    hooks.language = language_;
    windowBackend_ = std::make_unique<ServerWindowBackend>(*core_, std::move(hooks));
  }
  WindowToolkit* gui = windowLibrary_.start(*windowBackend_, whyNot);
  if (gui == nullptr) {
    whyNot = "cannot open: " + whyNot;
  } else {
    // The server's messages (a port that cannot be opened) become dialogs from now on.
    messageBox_.setHandler([this](const std::string& title, const std::string& text) {
      windowLibrary_.postMessage(title, text);
    });
  }
  return gui;
}

void FtpPlugin::Shutdown() {
  webAdmin_.reset();  // no change comes in while the state is saved
  adminChannel_.reset();
  statusThread_.Stop();
  if (!core_) {
    return;  // never started
  }
  closeWindow();
  // The instance that holds the folder owns its files: this one must not write over them.
  if (installLock_ || lockInstallFolder(installFolder_, 1)) {
    if (!core_->saveInstallFolder()) {
      core_->log().event(
          notWrittenEvent("The settings or accounts could not be saved in " + installFolder_));
    }
  } else {
    std::fprintf(stderr, "Vemo FTP Server: nothing saved: %s\n", lockRefusal_.c_str());
  }
  core_.reset();  // the server, every session, the accounts, the logs, the settings
  installLock_.reset();
}

void FtpPlugin::closeWindow() {
  SettingsStore& settings = core_->settings();
  std::unique_ptr<Window> window;
  {
    std::lock_guard lock(windowMutex_);
    if (settings.GetBool(kSettingWindowOpen) && window_) {
      window_->requestClose();  // acts as Cancel; waits at most 200 ms
    }
    if (settings.GetBool(kSettingWindowMade)) {
      window = std::move(window_);
    }
  }
  window.reset();  // outside the lock: the toolkit thread deletes it
  messageBox_.setHandler({});
  windowLibrary_.unload();  // ends the toolkit thread, then unloads the library
  windowBackend_.reset();
}

PluginMenu* FtpPlugin::BuildMenu() {
  auto menu = std::make_unique<PluginMenu>();
  const auto item = [this](std::uint32_t command, const char* text) {
    return PluginMenuItem{hostId << 8 | command, text, false};
  };
  const MenuTexts texts = menuTexts(language_);
  menu->items.push_back(item(kCommandOpenWindow, texts.settings));
  menu->items.push_back(PluginMenuItem{0, "", true});
  menu->items.push_back(item(kCommandDocumentation, texts.help));
  menu->items.push_back(item(kCommandAbout, texts.about));
  return menu.release();  // the host owns the menu from here on
}

void FtpPlugin::OnMenuCommand(std::uint32_t command) {
  switch (command) {
    case kCommandStartServer:
      if (core_) {
        startServer();
        wakeSemaphore_.Release();
      }
      break;
    case kCommandStopServer:
      if (core_) {
        stopServer();
        wakeSemaphore_.Release();
      }
      break;
    case kCommandOpenWindow:
      openWindow();
      break;
    case kCommandDocumentation:
      shellOpen(documentationAddress());
      break;
    case kCommandAbout:
      messageBox_.show(menuTexts(language_).about, aboutText());
      break;
    case kHostCommandReload:
      reload();
      break;
    case kHostCommandReport:
      if (hostStatusCallback != nullptr) {
        hostStatusCallback(hostId, nullptr, 3, 2, whyNotServing().c_str());
      }
      break;
    default:
      break;
  }
}

void FtpPlugin::openWindow() {
  if (!core_) {
    return;
  }
  std::string whyNot;
  WindowToolkit* gui = startWindowToolkit(whyNot);
  if (gui == nullptr) {
    const std::string line =
        "Vemo FTP Server: the administration window " + whyNot + "; use vemo-admin instead.\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  SettingsStore& settings = core_->settings();
  std::unique_ptr<Window> old;
  std::lock_guard lock(windowMutex_);
  if (settings.GetBool(kSettingWindowOpen)) {
    if (window_) {
      window_->raise();
    }
    return;
  }
  if (settings.GetBool(kSettingWindowMade)) {
    old = std::move(window_);
  } else {
    settings.SetBool(kSettingWindowMade, true, false);
  }
  old.reset();
  window_ = gui->openWindow(kSettingWindowOpen);
}

void FtpPlugin::deleteClosedWindow() {
  SettingsStore& settings = core_->settings();
  std::unique_ptr<Window> closed;
  {
    std::lock_guard lock(windowMutex_);
    if (!settings.GetBool(kSettingWindowOpen) && settings.GetBool(kSettingWindowMade)) {
      closed = std::move(window_);
      settings.SetBool(kSettingWindowMade, false, false);
    }
  }
}

void FtpPlugin::report(const PluginIcon& icon, const std::string& text) {
  if (hostStatusCallback != nullptr) {
    hostStatusCallback(hostId, &icon, 3, 2, text.c_str());
  }
}

void FtpPlugin::reportStatus(int& lastState) {
  bool busy = false;
  std::uint32_t down = 0;
  std::uint32_t up = 0;
  std::size_t count = 0;
  const bool running = core_->server().IsServerRunning();
  // Ended sessions are purged (destroyed) outside the registry's lock; the lock then keeps
  // every session (and its data connection) alive while the rates are summed.
  core_->registry().purge();
  core_->registry().withSessions([&](std::span<FtpSession* const> sessions) {
    busy = running && !sessions.empty();
    count = sessions.size();
    for (const FtpSession* session : sessions) {
      down += session->downRate();
      up += session->upRate();
    }
  });
  if (busy) {
    report(kIconBusy, busyStatusText(language_, down, up));  // every pass while sessions exist
    lastState = 2;
  } else if (running) {
    if (lastState != 0) {
      report(kIconRunning, idleStatusText(language_));
      lastState = 0;
    }
  } else if (lastState != 1) {
    report(kIconStopped, stoppedStatusText(language_));
    lastState = 1;
  }
  // The same figures for the service manager, when it listens (NOTIFY_SOCKET).
  std::string status = "STATUS=" + serviceStatusText(running, count, down, up);
  if (status != lastServiceStatus_) {
    sd_notify(0, status.c_str());
    lastServiceStatus_ = std::move(status);
  }
}

void FtpPlugin::Run() {
  int lastState = -1;
  // Each pass takes the server's, the registry's and the account list's locks: a pass that
  // ends shows that the server answers, and only then is the watchdog fed. A server stuck
  // on one of them starves it, and the service manager restarts the service.
  const bool watchdog = sd_watchdog_enabled(0, nullptr) > 0;
  lastServiceStatus_.clear();
  for (;;) {
    // The first pass always reports, even when a stop is already on its way.
    reportStatus(lastState);
    if (watchdog) {
      sd_notify(0, "WATCHDOG=1");
    }
    wakeSemaphore_.Wait(1000);
    if (!statusThread_.IsRunning()) {
      break;
    }
    deleteClosedWindow();
    core_->registry().purge();
    core_->accounts().expireAutoBans();  // housekeeping, apart from any client's admission
  }
}

}  // namespace vemo
