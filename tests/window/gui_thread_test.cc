// The toolkit thread as the module drives it: no application object on the test's own
// thread; the window is made, raised, closed and deleted from outside, and the thread ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabWidget>
#include <chrono>
#include <thread>

#include "config/settings_defaults.h"
#include "config/settings_names.h"
#include "core/server_core.h"
#include "plugin/window_backend_impl.h"
#include "support/temp_dir.h"
#include "window/gui_thread.h"
#include "window/main_window.h"

namespace vemo::test {
namespace {

// Drives GuiThread from a plain test thread that has no application object. start brings up the
// toolkit thread for a ServerWindowBackend. Windows are then opened, raised, closed and released
// through handles the test owns, and destroying the GuiThread ends the thread. The
// kSettingWindowOpen flag in the core's settings lets the test see a window's lifetime from
// outside. Because a close completes on the toolkit thread, eventually polls a condition every 10
// ms and gives up after 10 s. The last test checks that an unusable platform is named by
// choosePlatform and refused by start with the same text.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(GuiThreadTest, WindowsAreMadeRaisedClosedAndDeletedOnTheToolkitThread) {
  // The offscreen platform needs no display, so the test can run headless.
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  TempDir install;
  ServerCore core;
  applyDefaultSettings(core.settings(), install.path());
  std::string error;
  ServerWindowBackend backend(core, {});
  // A failed start gives a null result and fills error. The test's own thread must not count as
  // the toolkit thread.
  std::unique_ptr<GuiThread> gui = GuiThread::start(backend, error);
  ASSERT_TRUE(gui) << error;
  EXPECT_FALSE(gui->onGuiThread());

  // The open flag is already set when openWindow returns.
  std::unique_ptr<Window> window = gui->openWindow(kSettingWindowOpen);
  ASSERT_TRUE(window);
  EXPECT_TRUE(core.settings().GetBool(kSettingWindowOpen));
  window->raise();
  gui->showMessage("Vemo FTP Server", "a message that needs no answer", false);
  // The flag clears later, on the toolkit thread, so it is polled rather than checked at once.
  window->requestClose();  // Cancel
  EXPECT_TRUE(eventually([&] { return !core.settings().GetBool(kSettingWindowOpen); }));
  window.reset();

  // A second window on the same thread, left open: ending the thread takes it along.
  std::unique_ptr<Window> second = gui->openWindow(kSettingWindowOpen);
  EXPECT_TRUE(core.settings().GetBool(kSettingWindowOpen));
  second.reset();
  // The flag is already clear when gui.reset() returns, so ending the thread finishes the close
  // before it returns.
  gui.reset();
  EXPECT_FALSE(core.settings().GetBool(kSettingWindowOpen));
}

TEST(GuiThreadTest, TheToolkitSpeaksTheLanguageItWasStartedWith) {
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  TempDir install;
  ServerCore core;
  applyDefaultSettings(core.settings(), install.path());
  WindowHooks hooks;
  hooks.language = TextLanguage::kEnglish;
  ServerWindowBackend backend(core, hooks);
  std::string error;
  std::unique_ptr<GuiThread> gui = GuiThread::start(backend, error);
  ASSERT_TRUE(gui) << error;
  std::unique_ptr<Window> window = gui->openWindow(kSettingWindowOpen);
  QString firstTab;
  // runAndWait runs the lambda on the toolkit thread, where the widgets may be touched, and
  // reports whether it ran. firstTab is captured by reference and read afterwards.
  ASSERT_TRUE(gui->runAndWait([&firstTab] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* main = dynamic_cast<MainWindow*>(widget)) {
        firstTab = main->tabs()->tabText(0);
      }
    }
  }));
  // Started with kEnglish, the first tab reads Status rather than the default labels.
  EXPECT_EQ(firstTab, QStringLiteral("Status"));
  window.reset();
  gui.reset();
}

TEST(GuiThreadTest, APlatformThatCannotWorkIsNamedNotStarted) {
  struct Case {
    const char* platform;
    const char* display;
    const char* reason;
  };
  // An empty platform with an unreachable DISPLAY fails the same way as an explicit xcb.
  // WAYLAND_DISPLAY is emptied in every case, so it cannot take part.
  const Case cases[] = {
      {"nosuchplatform", "", "Qt has no platform plug-in \"nosuchplatform\""},
      {"xcb", "/nonexistent:7", "no X server answers on DISPLAY"},
      {"", "/nonexistent:7", "no X server answers on DISPLAY"},
  };
  for (const Case& c : cases) {
    ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    const PlatformChoice choice = choosePlatform();
    EXPECT_NE(choice.problem.find(c.reason), std::string::npos)
        << c.platform << ": " << choice.problem;
    ServerCore core;
    ServerWindowBackend backend(core, {});
    std::string error;
    // start refuses, and its error text is exactly the problem choosePlatform gave.
    EXPECT_FALSE(GuiThread::start(backend, error));
    EXPECT_EQ(error, choice.problem);
  }
}

}  // namespace
}  // namespace vemo::test
