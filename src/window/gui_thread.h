// GuiThread: the window toolkit's thread. Qt allows one application object per process,
// on one thread, so this thread is started at the first opening and kept, with its
// QApplication, until shut-down; every window is made and touched on it. Other threads
// hand it work through a task queue; none of them calls into Qt.
#pragma once

#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "plugin/window_toolkit.h"

namespace vemo {

class MainWindow;

// A connection to the X server, held from the check that it answers until Qt has made its
// own: an X server whose last client leaves resets, and Qt ends the process when its
// connection is refused meanwhile.
class XConnectionHold {
 public:
  XConnectionHold() = default;
  ~XConnectionHold();
  XConnectionHold(XConnectionHold&& other) noexcept;
  XConnectionHold& operator=(XConnectionHold&& other) noexcept;
  XConnectionHold(const XConnectionHold&) = delete;
  XConnectionHold& operator=(const XConnectionHold&) = delete;

  // Connects to $DISPLAY; false when no X server answers there.
  bool connect();

 private:
  void release();
  void* library_ = nullptr;
  void* connection_ = nullptr;
  void (*disconnect_)(void*) = nullptr;
};

// Why the toolkit cannot show a window here (empty when it can), the platform plug-in to
// ask for ("" for Qt's own choice), and the X connection to hold while Qt starts.
struct PlatformChoice {
  std::string problem;
  std::string platform;
  std::shared_ptr<XConnectionHold> display;
};
PlatformChoice choosePlatform();

// The toolkit thread's wake-up descriptor (an eventfd), closed when it goes.
class WakeDescriptor {
 public:
  WakeDescriptor();
  ~WakeDescriptor();
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class GuiThread final : public WindowToolkit {
 public:
  // Starts the thread and its application object over `backend`; null with the reason in `error`
  // when no window can be shown (no usable display, no platform plug-in).
  static std::unique_ptr<GuiThread> start(WindowBackend& backend, std::string& error);
  ~GuiThread() override;
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  std::unique_ptr<Window> openWindow(const std::string& openFlagSetting) override;
  void showMessage(const std::string& title, const std::string& text, bool wait) override;

  // Runs `task` on the toolkit thread (at once when called on it) and waits for it, at
  // most `limit` when one is given. False when it did not run in time or the thread no
  // longer takes work.
  bool runAndWait(std::function<void()> task,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt);
  bool onGuiThread() const { return std::this_thread::get_id() == threadId_; }
  bool onToolkitThread() const override { return onGuiThread(); }

 private:
  explicit GuiThread(WindowBackend& backend) : backend_(backend) {}
  void run(PlatformChoice platform, std::function<void(bool)> started);
  bool post(std::function<void()> task);
  void runTasks();

  WindowBackend& backend_;
  WakeDescriptor wake_;  // a task is waiting
  std::thread thread_;
  std::thread::id threadId_;
  // The windows made here, by number; touched on the toolkit thread only.
  std::map<int, QPointer<MainWindow>> windows_;
  int nextWindowId_ = 1;

  std::mutex lock_;  // guards the two below
  std::deque<std::function<void()>> tasks_;
  bool accepting_ = false;
};

}  // namespace vemo
