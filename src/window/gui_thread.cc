// GuiThread: the toolkit thread, its task queue and the window objects made on it.
#include "window/gui_thread.h"

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <utility>
#include <vector>

#include "window/main_window.h"
#include "window/page_text.h"
#include "window/window_icons.h"
#include "window/window_translation.h"

namespace vemo {
namespace {

// Keeps Qt's data of the thread that runs the toolkit alive until the process ends. Qt's
// platform plug-ins (xcb, the input context) stay in process-wide objects that exit()
// destroys after this thread has gone; they belong to this thread's data, and Qt 6.4
// frees that data while one of them still points at it (seen by valgrind as a read of
// freed memory, and as "corrupted double-linked list" at about one exit in ten). One
// object of the thread that is never destroyed holds it. The list itself is never
// destroyed either, so exit() cannot reach it and it stays reachable for leak checkers.
void anchorQtThreadData() {
  static auto* const anchors = new std::vector<std::unique_ptr<QObject>>();
  anchors->push_back(std::make_unique<QObject>());
}

constexpr char kApplicationName[] = "Vemo FTP Server";

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The toolkit's windows outlive no task: each is known by a number on the toolkit thread.
class WindowHandle final : public Window {
 public:
  WindowHandle(GuiThread& gui, std::map<int, QPointer<MainWindow>>& windows, int id)
      : gui_(gui), windows_(windows), id_(id) {}
  ~WindowHandle() override {
    gui_.runAndWait([this] {
      const auto found = windows_.find(id_);
      if (found != windows_.end()) {
        delete found->second.data();
        windows_.erase(found);
      }
    });
  }
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;

  void raise() override {
    gui_.runAndWait([this] {
      if (MainWindow* window = find()) {
        window->showNormal();
        window->raise();
        window->activateWindow();
      }
    });
  }
  void requestClose() override {
    auto& windows = windows_;
    const int id = id_;
    gui_.runAndWait(
        [&windows, id] {
          const auto found = windows.find(id);
          MainWindow* window = found == windows.end() ? nullptr : found->second.data();
          if (window != nullptr) {
            window->reject();
          }
        },
        std::chrono::milliseconds(200));
  }

 private:
  MainWindow* find() {
    const auto found = windows_.find(id_);
    return found == windows_.end() ? nullptr : found->second.data();
  }

  GuiThread& gui_;
  std::map<int, QPointer<MainWindow>>& windows_;  // the toolkit thread's
  const int id_;
};

// Shows a message box that deletes itself when closed; `gone` runs when it is deleted.
void showBox(const std::string& title, const std::string& text, std::function<void()> gone) {
  auto* box =
      new QMessageBox(QMessageBox::NoIcon, toQt(title), toQt(withoutCr(text)), QMessageBox::Ok);
  box->button(QMessageBox::Ok)->setText(QCoreApplication::translate("GuiThread", "确定"));
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (gone) {
    QObject::connect(box, &QObject::destroyed, [gone = std::move(gone)] { gone(); });
  }
  box->show();
}

// Qt warns when its application object is not on the process's first thread; here that
// is the design, not a mistake. Qt's message handler is one per process and a plain
// function pointer with no room for context, so the handler it replaced (to pass every
// other message on to, and to put back when the toolkit ends) can only live here. It is
// the window library's one process-wide variable; only the toolkit thread touches it,
// when the application object is made and after it is gone.
QtMessageHandler gPreviousHandler = nullptr;
void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("not created in the main() thread"))) {
    return;
  }
  if (gPreviousHandler != nullptr) {
    gPreviousHandler(type, context, message);
  }
}

}  // namespace

XConnectionHold::~XConnectionHold() {
  release();
}

XConnectionHold::XConnectionHold(XConnectionHold&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      disconnect_(std::exchange(other.disconnect_, nullptr)) {}

XConnectionHold& XConnectionHold::operator=(XConnectionHold&& other) noexcept {
  if (this != &other) {
    release();
    library_ = std::exchange(other.library_, nullptr);
    connection_ = std::exchange(other.connection_, nullptr);
    disconnect_ = std::exchange(other.disconnect_, nullptr);
  }
  return *this;
}

bool XConnectionHold::connect() {
  release();
  // libxcb comes with Qt's own X support; it is loaded here only for this question.
  library_ = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    return false;
  }
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  const auto connectTo = reinterpret_cast<Connect>(::dlsym(library_, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(::dlsym(library_, "xcb_connection_has_error"));
  disconnect_ = reinterpret_cast<void (*)(void*)>(::dlsym(library_, "xcb_disconnect"));
  if (connectTo == nullptr || hasError == nullptr || disconnect_ == nullptr) {
    release();
    return false;
  }
  connection_ = connectTo(nullptr, nullptr);
  if (connection_ == nullptr || hasError(connection_) != 0) {
    release();
    return false;
  }
  return true;
}

void XConnectionHold::release() {
  if (connection_ != nullptr && disconnect_ != nullptr) {
    disconnect_(connection_);  // an error connection is freed the same way
  }
  connection_ = nullptr;
  disconnect_ = nullptr;
  if (library_ != nullptr) {
    ::dlclose(library_);
    library_ = nullptr;
  }
}

PlatformChoice choosePlatform() {
  const std::string folder =
      QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/";
  const auto hasPlugin = [&folder](const std::string& name) {
    if (name == "wayland") {
      return isRegularFile(folder + "libqwayland-generic.so") ||
             isRegularFile(folder + "libqwayland-egl.so");
    }
    return isRegularFile(folder + "libq" + name + ".so");
  };
  const std::string display = environment("DISPLAY");
  const std::string noX = "no X server answers on DISPLAY \"" + display + "\"";
  auto hold = std::make_shared<XConnectionHold>();
  const std::string requested = environment("QT_QPA_PLATFORM");
  if (!requested.empty()) {
    // "name:options;fallback": the first name decides whether Qt can start at all.
    std::string name = requested.substr(0, requested.find(';'));
    name = name.substr(0, name.find(':'));
    if (environment("QT_QPA_PLATFORM_PLUGIN_PATH").empty() && !hasPlugin(name)) {
      return {"Qt has no platform plug-in \"" + name + "\" (QT_QPA_PLATFORM)", "", nullptr};
    }
    if (name == "xcb" && !hold->connect()) {
      return {noX, "", nullptr};
    }
    return {"", "", hold};  // Qt reads the variable itself
  }
  if (!display.empty() && hold->connect()) {
    return {"", "xcb", hold};
  }
  if (!environment("WAYLAND_DISPLAY").empty()) {
    if (hasPlugin("wayland")) {
      return {"", "wayland", nullptr};
    }
    if (display.empty()) {
      return {"Qt's Wayland plug-in is not installed (qt6-wayland), and there is no DISPLAY", "",
              nullptr};
    }
  }
  return {noX, "", nullptr};
}

WakeDescriptor::WakeDescriptor() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeDescriptor::~WakeDescriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::unique_ptr<GuiThread> GuiThread::start(WindowBackend& backend, std::string& error) {
  const PlatformChoice choice = choosePlatform();
  if (!choice.problem.empty()) {
    error = choice.problem;
    return nullptr;
  }
  std::unique_ptr<GuiThread> gui(new GuiThread(backend));
  if (!gui->wake_.valid()) {
    error = "no event descriptor for the window thread";
    return nullptr;
  }
  std::promise<bool> started;
  std::future<bool> running = started.get_future();
  GuiThread* self = gui.get();
  gui->thread_ = std::thread([self, choice, &started] {
    self->run(choice, [&started](bool ok) { started.set_value(ok); });
  });
  if (!running.get()) {
    gui->thread_.join();
    error = "the window toolkit could not start";
    return nullptr;
  }
  return gui;
}

GuiThread::~GuiThread() {
  if (onGuiThread()) {
    // Only when the process is ending on this thread: Qt calls exit() when its display
    // connection breaks, and exit() destroys the plug-in. There is nothing to wait for.
    thread_.detach();
    return;
  }
  post([] { QCoreApplication::exit(0); });  // also ends a dialog's own loop, if any
  if (thread_.joinable()) {
    thread_.join();
  }
}

void GuiThread::run(PlatformChoice platform, std::function<void(bool)> started) {
  threadId_ = std::this_thread::get_id();
  // QApplication keeps argc and argv for its whole life.
  static int argc = 1;
  static char arg0[] = "vemo-ftp-server";
  static char arg1[] = "-platform";
  static std::string platformName;
  static char* argv[] = {arg0, nullptr, nullptr, nullptr};
  platformName = platform.platform;
  argc = 1;
  if (!platformName.empty()) {
    argv[argc++] = arg1;
    argv[argc++] = platformName.data();
  }
  argv[argc] = nullptr;

  gPreviousHandler = qInstallMessageHandler(filterMessages);
  anchorQtThreadData();
  {
    QApplication application(argc, argv);
    platform.display.reset();  // Qt holds its own connection now
    // Qt takes the user's locale; the server's texts ("%.2f KB/s") keep a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setApplicationDisplayName(kApplicationName);
    QApplication::setWindowIcon(applicationIcon());
    // English when the administrator chose it; kept until the application goes.
    const std::unique_ptr<QTranslator> translation = installWindowTranslation(backend_.language());

    QSocketNotifier notifier(wake_.get(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [this] { runTasks(); });
    {
      std::lock_guard guard(lock_);
      accepting_ = true;
    }
    started(true);

    QApplication::exec();

    {
      std::lock_guard guard(lock_);
      accepting_ = false;
    }
    runTasks();  // whatever came in before the stop still runs (its caller is waiting)
    windows_.clear();
    // Windows and boxes still on screen go with the toolkit.
    QList<QPointer<QWidget>> remaining;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      remaining.append(widget);
    }
    for (const QPointer<QWidget>& widget : remaining) {
      delete widget.data();
    }
  }
  qInstallMessageHandler(gPreviousHandler);
}

bool GuiThread::post(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    if (!accepting_) {
      return false;
    }
    tasks_.push_back(std::move(task));
  }
  const std::uint64_t one = 1;
  return ::write(wake_.get(), &one, sizeof one) == sizeof one;
}

void GuiThread::runTasks() {
  std::uint64_t count = 0;
  while (::read(wake_.get(), &count, sizeof count) > 0) {
  }
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard guard(lock_);
      if (tasks_.empty()) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

bool GuiThread::runAndWait(std::function<void()> task,
                           std::optional<std::chrono::milliseconds> limit) {
  if (onGuiThread()) {
    task();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!post([task = std::move(task), done] {
        task();
        done->set_value();
      })) {
    return false;
  }
  if (!limit) {
    finished.wait();
    return true;
  }
  return finished.wait_for(*limit) == std::future_status::ready;
}

std::unique_ptr<Window> GuiThread::openWindow(const std::string& openFlagSetting) {
  std::unique_ptr<Window> handle;
  runAndWait([&] {
    auto* window = new MainWindow(backend_, openFlagSetting);
    window->show();
    window->raise();
    window->activateWindow();
    const int id = nextWindowId_++;
    windows_[id] = window;
    handle = std::make_unique<WindowHandle>(*this, windows_, id);
  });
  return handle;
}

void GuiThread::showMessage(const std::string& title, const std::string& text, bool wait) {
  if (!wait || onGuiThread()) {
    if (!post([title, text] { showBox(title, text, {}); })) {
      std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    }
    return;
  }
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> seen = closed->get_future();
  if (!post([title, text, closed] { showBox(title, text, [closed] { closed->set_value(); }); })) {
    return;
  }
  seen.wait();
}

}  // namespace vemo
