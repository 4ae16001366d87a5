// StatusPage: the server's state, the session list and the per-session actions.
#include "window/status_page.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "window/page_dialogs.h"
#include "window/page_text.h"
#include "window/window_icons.h"

namespace vemo {
namespace {

// Item role that holds a session id, kept apart from the display text.
constexpr int kSessionIdRole = Qt::UserRole;
constexpr int kRefreshMs = 1000;
// After a disconnect or a ban the session needs a moment to end before the list shows it.
constexpr int kSettleMs = 300;

// Read-only boxes let the user select and copy a value but not change it.
QLineEdit* readOnlyBox(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  return box;
}

}  // namespace

// The constructor reads the status once, builds the list, selects the first session if there is
// one and fills the fields; only then does the one-second timer start.
StatusPage::StatusPage(WindowBackend& backend, QWidget* parent)
    : QWidget(parent), backend_(backend) {
  setObjectName(QStringLiteral("statusPage"));

  auto* serverGroup = new QGroupBox(tr("服务器状态"), this);
  statusText_ = new QLabel(serverGroup);
  startButton_ = new QPushButton(startServerIcon(), QString(), serverGroup);
  stopButton_ = new QPushButton(stopServerIcon(), QString(), serverGroup);
  startButton_->setObjectName(QStringLiteral("startButton"));
  stopButton_->setObjectName(QStringLiteral("stopButton"));
  startButton_->setIconSize(QSize(24, 24));
  stopButton_->setIconSize(QSize(24, 24));
  uptime_ = new QLabel(serverGroup);
  totalDown_ = new QLabel(serverGroup);
  totalUp_ = new QLabel(serverGroup);
  auto* serverLayout = new QGridLayout(serverGroup);
  serverLayout->addWidget(statusText_, 0, 0, 1, 2);
  auto* startStop = new QHBoxLayout;
  startStop->addWidget(startButton_);
  startStop->addWidget(stopButton_);
  startStop->addStretch(1);
  serverLayout->addLayout(startStop, 0, 2);
  serverLayout->addWidget(new QLabel(tr("当前运行时间:"), serverGroup), 1, 0);
  serverLayout->addWidget(uptime_, 1, 1, 1, 2);
  serverLayout->addWidget(new QLabel(tr("总下载速度:"), serverGroup), 2, 0);
  serverLayout->addWidget(totalDown_, 2, 1, 1, 2);
  serverLayout->addWidget(new QLabel(tr("总上传速度:"), serverGroup), 3, 0);
  serverLayout->addWidget(totalUp_, 3, 1, 1, 2);
  serverLayout->setColumnStretch(1, 1);

  auto* usersGroup = new QGroupBox(tr("用户状态"), this);
  sessions_ = new TextListModel({}, this);
  users_ = new QListView(usersGroup);
  users_->setObjectName(QStringLiteral("userList"));
  users_->setModel(sessions_);
  users_->setSelectionMode(QAbstractItemView::SingleSelection);
  address_ = readOnlyBox(usersGroup);
  connected_ = new QLabel(usersGroup);
  directory_ = readOnlyBox(usersGroup);
  state_ = readOnlyBox(usersGroup);
  down_ = readOnlyBox(usersGroup);
  up_ = readOnlyBox(usersGroup);
  disconnectButton_ = new QPushButton(tr("断开用户"), usersGroup);
  banButton_ = new QPushButton(tr("禁止用户"), usersGroup);
  disconnectButton_->setObjectName(QStringLiteral("disconnectButton"));
  banButton_->setObjectName(QStringLiteral("banButton"));
  auto* details = new QFormLayout;
  details->addRow(tr("IP地址:"), address_);
  details->addRow(tr("连接时间:"), connected_);
  details->addRow(tr("当前目录:"), directory_);
  details->addRow(tr("当前状态:"), state_);
  details->addRow(tr("下载速度:"), down_);
  details->addRow(tr("上传速度:"), up_);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  actions->addWidget(disconnectButton_);
  actions->addWidget(banButton_);
  auto* right = new QVBoxLayout;
  right->addLayout(details);
  right->addStretch(1);
  right->addLayout(actions);
  auto* usersLayout = new QHBoxLayout(usersGroup);
  usersLayout->addWidget(users_, 2);
  usersLayout->addLayout(right, 3);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(serverGroup);
  layout->addWidget(usersGroup, 1);

  connect(startButton_, &QPushButton::clicked, this, [this] { startServer(); });
  connect(stopButton_, &QPushButton::clicked, this, [this] { stopServer(); });
  connect(disconnectButton_, &QPushButton::clicked, this, [this] { askDisconnect(); });
  connect(banButton_, &QPushButton::clicked, this, [this] { askBan(); });
  // A change of current row fetches a fresh status, so the detail boxes follow the new selection
  // at once.
  connect(users_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { refreshFields(backend_.status()); });

  const StatusFigures figures = backend_.status();
  rebuildUsers(figures.sessions);
  // setCurrentIndex also selects the row here, which selectedUser requires before any details are
  // shown.
  if (sessions_->rowCount() > 0) {
    users_->setCurrentIndex(sessions_->index(0));
  }
  refreshFields(figures);
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_.start();
}

// Each tick rebuilds the list and then the fields from the same snapshot, so the details always
// match the rows shown.
void StatusPage::refresh() {
  const StatusFigures figures = backend_.status();
  rebuildUsers(figures.sessions);
  refreshFields(figures);
}

// Each row shows the user name and keys it by session id.
void StatusPage::rebuildUsers(const std::vector<SessionRow>& rows) {
  std::vector<TextListModel::Row> current;
  for (const SessionRow& row : rows) {
    current.push_back({row.userName, row.id});
  }
  // Ids count as well as names: a session that left and another of the same name that
  // came are different entries. A new list starts without a selection.
  const QSignalBlocker quiet(users_->selectionModel());
  sessions_->setRows(std::move(current));
}

// Reports a user only when the current row is also selected; on success first holds the session id
// and second the name.
bool StatusPage::selectedUser(ListedUser& user) const {
  const QModelIndex current = users_->currentIndex();
  if (!current.isValid() || !users_->selectionModel()->isSelected(current)) {
    return false;
  }
  user.first = sessions_->row(current.row()).key;
  user.second = sessions_->row(current.row()).text;
  return true;
}

// Matches on both id and name within the given snapshot; nullptr makes refreshFields clear every
// detail box.
const SessionRow* StatusPage::selectedSession(const std::vector<SessionRow>& rows) const {
  ListedUser user;
  if (!selectedUser(user)) {
    return nullptr;
  }
  const auto found = std::find_if(rows.begin(), rows.end(), [&user](const SessionRow& row) {
    return row.id == user.first && row.userName == user.second;
  });
  return found == rows.end() ? nullptr : &*found;
}

bool StatusPage::stillThere(const ListedUser& user) {
  return backend_.sessionPresent(user.first, user.second);
}

void StatusPage::refreshFields(const StatusFigures& figures) {
  const bool running = figures.running;
  statusText_->setText(running ? tr("服务器正在运行") : tr("服务器不在运行"));
  startButton_->setEnabled(!running);
  stopButton_->setEnabled(running);
  // Uptime is now minus the start time, e.g. a start of 1000 and now of 4725 hands 3725 to
  // durationText; a stopped server shows nothing.
  uptime_->setText(running ? toQt(durationText(figures.now - figures.startTime)) : QString());
  totalDown_->setText(toQt(figures.totalDownText));
  totalUp_->setText(toQt(figures.totalUpText));

  const SessionRow* selected = selectedSession(figures.sessions);
  if (selected == nullptr) {
    address_->clear();
    connected_->clear();
    directory_->clear();
    state_->clear();
    down_->clear();
    up_->clear();
    return;
  }
  address_->setText(toQt(selected->peerAddress));
  connected_->setText(toQt(durationText(figures.now - selected->connectTime)));
  directory_->setText(toQt(selected->currentDirectory));
  state_->setText(toQt(selected->stateText));
  down_->setText(toQt(selected->downText));
  up_->setText(toQt(selected->upText));
}

void StatusPage::startServer() {
  backend_.startServer();
  // The immediate refresh flips the start and stop buttons without waiting for the timer.
  refresh();
}

void StatusPage::stopServer() {
  backend_.stopServer();
  refresh();
}

void StatusPage::refreshSoon() {
  // Tying the single shot to this page means it is dropped if the page is destroyed before it
  // fires.
  QTimer::singleShot(kSettleMs, this, [this] { refresh(); });
}

void StatusPage::askDisconnect() {
  ListedUser user;
  // No question is asked when nothing is selected or the session has already ended.
  if (!selectedUser(user) || !stillThere(user)) {
    return;
  }
  // user is copied into the callback, so the check and the kick use the id and name seen when the
  // question was asked.
  askToConfirm(this, tr("真的要断开用户 '") + toQt(user.second) + QStringLiteral("'?"),
               [this, user] {
                 if (!stillThere(user)) {
                   return;  // gone, or another user now, while the question was up
                 }
                 backend_.kickSession(user.first);
                 refreshSoon();
               });
}

void StatusPage::askBan() {
  ListedUser user;
  if (!selectedUser(user) || !stillThere(user)) {
    return;
  }
  // The address is fetched only for the question text; the ban itself goes by session id.
  const std::string address = backend_.sessionAddress(user.first);
  askToConfirm(this, tr("真的要禁止 IP '") + toQt(address) + QStringLiteral("'?"), [this, user] {
    // Rechecked because the confirmation is answered later, when the session may have ended or its
    // id may belong to someone else.
    if (!stillThere(user)) {
      return;
    }
    backend_.banSession(user.first);
    refreshSoon();
  });
}

}  // namespace vemo
