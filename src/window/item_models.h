// The models behind the pages' lists: the status page's users, the users page's accounts
// and folders, the statistics page's transfers and the log page's lines. Each holds what
// its view shows of the copies the page keeps; the page tells it when they change.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QByteArray>
#include <QCoreApplication>
#include <QIcon>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "plugin/window_backend.h"

namespace vemo {

// A list of texts, each with an icon (the same for all) and a number of its own (a
// session id) under kKeyRole.
class TextListModel : public QAbstractListModel {
 public:
  static constexpr int kKeyRole = Qt::UserRole;

  explicit TextListModel(QIcon icon = {}, QObject* parent = nullptr);

  struct Row {
    std::string text;
    std::uint32_t key = 0;
    friend bool operator==(const Row&, const Row&) = default;
  };
  // Shows `rows`; a list equal to the shown one changes nothing (the selection stays).
  // True when the list changed.
  bool setRows(std::vector<Row> rows);
  // Adds a row at the end; the selection stays where it is.
  void appendRow(Row row);
  const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QIcon icon_;
  std::vector<Row> rows_;
};

// The statistics page's transfers, newest first, in five columns: operation (with its
// icon), user, file name, size, date.
class TransferTableModel : public QAbstractTableModel {
  Q_DECLARE_TR_FUNCTIONS(TransferTableModel)

 public:
  static constexpr int kColumns = 5;

  explicit TransferTableModel(QObject* parent = nullptr);

  // Puts `fresh` (newest first) above the rows shown; `restart` drops those first.
  void addFresh(const std::vector<TransferLine>& fresh, bool restart);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::deque<TransferLine> rows_;
};

// The log page's lines in the colours of their kinds, at most kMaxLines of them: the
// oldest go first. kBytesRole gives a line's bytes as the server made them.
class LogLineModel : public QAbstractListModel {
 public:
  static constexpr int kBytesRole = Qt::UserRole;
  static constexpr int kMaxLines = 10000;

  explicit LogLineModel(QObject* parent = nullptr);

  // Appends the events, each cut to `maxBytes` on a character boundary.
  void append(const std::vector<LogEvent>& events, std::size_t maxBytes);
  void clear();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Line {
    std::string bytes;
    QString text;
    LogEvent::Kind kind = LogEvent::Kind::kServer;
  };
  std::deque<Line> lines_;
};

}  // namespace vemo
