// The pages' item models.
#include "window/item_models.h"

#include <QColor>
#include <utility>

#include "window/log_page.h"
#include "window/page_text.h"
#include "window/window_icons.h"

namespace vemo {

TextListModel::TextListModel(QIcon icon, QObject* parent)
    : QAbstractListModel(parent), icon_(std::move(icon)) {}

bool TextListModel::setRows(std::vector<Row> rows) {
  // Whole rows, text and key, are compared first. An unchanged refresh sends no reset, so views
  // keep their selection and scroll position. Any difference, even in one key, resets the whole
  // list.
  if (rows == rows_) {
    return false;
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  return true;
}

void TextListModel::appendRow(Row row) {
  // The new row's index is the old size: with 3 rows shown, `at` is 3 and row 3 alone is announced
  // before the push.
  const int at = static_cast<int>(rows_.size());
  beginInsertRows({}, at, at);
  rows_.push_back(std::move(row));
  endInsertRows();
}

int TextListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TextListModel::data(const QModelIndex& index, int role) const {
  // A row past the end gives an empty value rather than indexing out of range.
  if (!index.isValid() || index.row() >= rowCount()) {
    return {};
  }
  const Row& shown = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return toQt(shown.text);
    case Qt::DecorationRole:
      // A default-constructed icon gives no decoration at all, so rows show text only.
      return icon_.isNull() ? QVariant() : QVariant(icon_);
    case kKeyRole:
      // The 32-bit key is widened to qulonglong to travel in the QVariant.
      return static_cast<qulonglong>(shown.key);
    default:
      return {};
  }
}

TransferTableModel::TransferTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TransferTableModel::addFresh(const std::vector<TransferLine>& fresh, bool restart) {
  // The drop is signalled as a reset only when there are rows to drop. With restart set and an
  // empty fresh list, the model ends up empty.
  if (restart && !rows_.empty()) {
    beginResetModel();
    rows_.clear();
    endResetModel();
  }
  if (fresh.empty()) {
    return;
  }
  // Fresh rows go in at the top in their given order. With 2 rows shown and 3 fresh, rows 0–2 are
  // the fresh ones and the old two become rows 3 and 4.
  beginInsertRows({}, 0, static_cast<int>(fresh.size()) - 1);
  rows_.insert(rows_.begin(), fresh.begin(), fresh.end());
  endInsertRows();
}

int TransferTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TransferTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant TransferTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) {
    return {};
  }
  const TransferLine& row = rows_[static_cast<std::size_t>(index.row())];
  // Only the operation column carries an icon, picked by the download flag.
  if (role == Qt::DecorationRole && index.column() == 0) {
    return row.download ? downloadIcon() : uploadIcon();
  }
  if (role != Qt::DisplayRole) {
    return {};
  }
  switch (index.column()) {
    case 0:
      return row.download ? tr("下载") : tr("上传");
    case 1:
      return toQt(row.userName);
    case 2:
      return toQt(row.fileName);
    case 3:
      return toQt(row.sizeText);
    case 4:
      return toQt(row.timeText);
    default:
      return {};
  }
}

QVariant TransferTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The names are only marked for translation under the model's context. They are translated each
  // time they are asked for, so the header follows the language loaded at that moment.
  static const char* const kHeaders[kColumns] = {QT_TRANSLATE_NOOP("TransferTableModel", "操作"),
                                                 QT_TRANSLATE_NOOP("TransferTableModel", "用户"),
                                                 QT_TRANSLATE_NOOP("TransferTableModel", "文件名"),
                                                 QT_TRANSLATE_NOOP("TransferTableModel", "大小"),
                                                 QT_TRANSLATE_NOOP("TransferTableModel", "日期")};
  // Vertical headers, other roles and out-of-range sections fall back to the base class.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kColumns) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return tr(kHeaders[section]);
}

LogLineModel::LogLineModel(QObject* parent) : QAbstractListModel(parent) {}

void LogLineModel::append(const std::vector<LogEvent>& events, std::size_t maxBytes) {
  if (events.empty()) {
    return;
  }
  const int first = static_cast<int>(lines_.size());
  // The whole batch is announced at once, starting at the current end.
  beginInsertRows({}, first, first + static_cast<int>(events.size()) - 1);
  for (const LogEvent& event : events) {
    // Each text is cut to maxBytes on a character boundary before conversion. Both the cut bytes
    // and the converted text are kept, so display does not convert again and saving gets the
    // bytes.
    std::string bytes = utf8Prefix(event.text, maxBytes);
    QString text = toQt(bytes);
    lines_.push_back({std::move(bytes), std::move(text), event.kind});
  }
  endInsertRows();
  // Bounded like the server's own list; the oldest lines go first.
  if (lines_.size() > static_cast<std::size_t>(kMaxLines)) {
    // For example, 9,995 lines plus 10 events make 10,005. The excess is 5, so rows 0..4 are
    // removed after the insert.
    const int excess = static_cast<int>(lines_.size()) - kMaxLines;
    beginRemoveRows({}, 0, excess - 1);
    lines_.erase(lines_.begin(), lines_.begin() + excess);
    endRemoveRows();
  }
}

void LogLineModel::clear() {
  beginResetModel();
  lines_.clear();
  endResetModel();
}

int LogLineModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogLineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) {
    return {};
  }
  const Line& line = lines_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return line.text;
    case Qt::ForegroundRole:
      return eventColour(line.kind);
    case kBytesRole:
      // The stored bytes are handed out unconverted, already cut to the maxBytes given when the
      // line was added.
      return QByteArray::fromStdString(line.bytes);
    default:
      return {};
  }
}

}  // namespace vemo
