// StatusPage ("信息"): whether the server runs and for how long, the total speeds, the
// users connected now with the details of the selected one; start, stop, disconnect and
// ban. Refreshed once a second.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/server_status.h"
#include "plugin/admin_window.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vemo {

class ServerCore;
class SessionRegistry;

// "正在下载 name", "正在上传 name" or "空闲".
std::string sessionStateText(const SessionStatus& row);

class StatusPage : public QWidget {
 public:
  StatusPage(ServerCore& core, AdminWindowHooks hooks, QWidget* parent = nullptr);

  // One tick: the user list (rebuilt only when it changed) and the fields.
  void refresh();
  void stopRefresh() { timer_.stop(); }

  QLabel* statusText() const { return statusText_; }
  QPushButton* startButton() const { return startButton_; }
  QPushButton* stopButton() const { return stopButton_; }
  QLabel* uptime() const { return uptime_; }
  QLabel* totalDown() const { return totalDown_; }
  QLabel* totalUp() const { return totalUp_; }
  QListWidget* users() const { return users_; }
  QLineEdit* address() const { return address_; }
  QLabel* connected() const { return connected_; }
  QLineEdit* directory() const { return directory_; }
  QLineEdit* state() const { return state_; }
  QLineEdit* down() const { return down_; }
  QLineEdit* up() const { return up_; }
  QPushButton* disconnectButton() const { return disconnectButton_; }
  QPushButton* banButton() const { return banButton_; }

 private:
  using ListedUser = std::pair<std::uint32_t, std::string>;  // session id, user name

  void rebuildUsers(const std::vector<SessionStatus>& rows);
  void refreshFields(const std::vector<SessionStatus>& rows);
  // The session the selected entry stands for, if it is still there under that name.
  const SessionStatus* selectedSession(const std::vector<SessionStatus>& rows) const;
  bool selectedUser(ListedUser& user) const;
  bool stillThere(const ListedUser& user);
  void startServer();
  void stopServer();
  void askDisconnect();
  void askBan();
  void refreshSoon();

  ServerCore& core_;
  const AdminWindowHooks hooks_;
  std::vector<ListedUser> listed_;
  QTimer timer_;

  QLabel* statusText_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QLabel* uptime_ = nullptr;
  QLabel* totalDown_ = nullptr;
  QLabel* totalUp_ = nullptr;
  QListWidget* users_ = nullptr;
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
