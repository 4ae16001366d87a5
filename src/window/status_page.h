// StatusPage ("信息"): whether the server runs and for how long, the total speeds, the
// users connected now with the details of the selected one; start, stop, disconnect and
// ban. Refreshed once a second.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "plugin/window_backend.h"
#include "window/item_models.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace vemo {

class StatusPage : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(StatusPage)

 public:
  explicit StatusPage(WindowBackend& backend, QWidget* parent = nullptr);

  // One tick: the user list (rebuilt only when it changed) and the fields.
  void refresh();
  void stopRefresh() { timer_.stop(); }

  QLabel* statusText() const { return statusText_; }
  QPushButton* startButton() const { return startButton_; }
  QPushButton* stopButton() const { return stopButton_; }
  QLabel* uptime() const { return uptime_; }
  QLabel* totalDown() const { return totalDown_; }
  // The users connected now: their names, session ids under TextListModel::kKeyRole.
  QListView* users() const { return users_; }
  TextListModel* sessions() const { return sessions_; }
  QLineEdit* address() const { return address_; }
  QLabel* connected() const { return connected_; }
  QLineEdit* directory() const { return directory_; }
  QLineEdit* state() const { return state_; }
  QLineEdit* down() const { return down_; }
  QPushButton* disconnectButton() const { return disconnectButton_; }
  QPushButton* banButton() const { return banButton_; }

 private:
  using ListedUser = std::pair<std::uint32_t, std::string>;  // session id, user name

  void rebuildUsers(const std::vector<SessionRow>& rows);
  void refreshFields(const StatusFigures& figures);
  // The session the selected entry stands for, if it is still there under that name.
  const SessionRow* selectedSession(const std::vector<SessionRow>& rows) const;
  bool selectedUser(ListedUser& user) const;
  bool stillThere(const ListedUser& user);
  void startServer();
  void stopServer();
  void askDisconnect();
  void askBan();
  void refreshSoon();

  WindowBackend& backend_;
  QTimer timer_;

  QLabel* statusText_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QLabel* uptime_ = nullptr;
  QLabel* totalDown_ = nullptr;
  QLabel* totalUp_ = nullptr;
  TextListModel* sessions_ = nullptr;
  QListView* users_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLabel* connected_ = nullptr;
  QLineEdit* directory_ = nullptr;
  QLineEdit* state_ = nullptr;
  QLineEdit* down_ = nullptr;
  QLineEdit* up_ = nullptr;
  QPushButton* disconnectButton_ = nullptr;
  QPushButton* banButton_ = nullptr;
};

}  // namespace vemo
