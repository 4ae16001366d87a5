// A small server behind the window's pages: its own ServerCore with the defaults of a
// temporary install folder, the FTP server on a free loopback port when a test needs
// sessions, and helpers to find the dialog a page opened and to wait for the server.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "config/settings_defaults.h"
#include "config/settings_names.h"
#include "core/server_core.h"
#include "e2e/ftp_client.h"
#include "plugin/window_backend_impl.h"
#include "support/temp_dir.h"

namespace vemo::test {

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    applyDefaultSettings(settings(), install_.path());
    settings().SetInt(kSettingPort, 0, true);
  }
  void TearDown() override {
    // Boxes a test left open go before the server they may point at.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      widget->deleteLater();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The module's interface over core_, made at first use with the hooks set by then.
  WindowBackend& backend() {
    if (!backend_) {
      backend_ = std::make_unique<ServerWindowBackend>(*core_, hooks_);
    }
    return *backend_;
  }
  SettingsStore& settings() { return core_->settings(); }
  AccountList& accounts() { return core_->accounts(); }
  SessionRegistry& registry() { return core_->registry(); }

  std::uint16_t startServer() {
    core_->server().StartServer();
    EXPECT_TRUE(core_->server().IsServerRunning());
    return core_->server().listeningPort();
  }

  // A client that connected and, unless `user` is empty, sent USER.
  std::unique_ptr<FtpClient> client(std::uint16_t port, const std::string& user) {
    auto ftp = std::make_unique<FtpClient>();
    EXPECT_TRUE(ftp->connect(port));
    ftp->readReply();  // the greeting
    if (!user.empty()) {
      ftp->send("USER " + user + "\r\n");
      ftp->readReply();
    }
    return ftp;
  }

  // Types `text` into `widget` a character at a time, as an input method would deliver
  // characters that have no key of their own.
  static void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
    }
  }

  // Makes `row` the current and selected row of a list view, as a click does.
  static void selectRow(QAbstractItemView* view, int row) {
    view->setCurrentIndex(view->model()->index(row, 0));
  }
  // True when the view's current row is also selected.
  static bool hasSelection(QAbstractItemView* view) {
    const QModelIndex current = view->currentIndex();
    return current.isValid() && view->selectionModel()->isSelected(current);
  }
  // The texts of a model's column, top to bottom.
  static QStringList texts(const QAbstractItemModel* model, int column = 0) {
    QStringList shown;
    for (int row = 0; row < model->rowCount(); ++row) {
      shown << model->index(row, column).data().toString();
    }
    return shown;
  }

  // Runs the event loop until `condition` holds (at most a few seconds).
  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The modal dialog a page has just opened, if it is a T.
  template <class T>
  static T* opened() {
    T* found = nullptr;
    eventually([&found] {
      found = dynamic_cast<T*>(QApplication::activeModalWidget());
      return found != nullptr;
    });
    return found;
  }

  // Answers the question box that is up; returns its text.
  static std::string answer(QMessageBox::StandardButton button) {
    QMessageBox* box = opened<QMessageBox>();
    if (box == nullptr) {
      return "(no box)";
    }
    const std::string text = box->text().toStdString();
    box->button(button)->click();
    QApplication::processEvents();
    return text;
  }

  std::string fileText(const std::string& name) const {
    std::ifstream in(install_.file(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir install_;
  std::unique_ptr<ServerCore> core_ = std::make_unique<ServerCore>();
  WindowHooks hooks_;
  std::unique_ptr<ServerWindowBackend> backend_;
};

}  // namespace vemo::test
