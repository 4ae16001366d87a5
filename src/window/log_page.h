// LogPage ("..."): the server's live message list in the colours of its kinds; clear,
// save as a text file, open the text log, Ctrl+C copies the selected line.
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <string>

#include "plugin/window_backend.h"
#include "window/item_models.h"

class QListView;
class QPushButton;

namespace vemo {

// The colour of an event kind: black, blue, dark green or red.
QColor eventColour(LogEvent::Kind kind);

class LogPage : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(LogPage)

 public:
  // The view keeps as many lines as the server keeps events.
  static constexpr int kMaxLines = LogLineModel::kMaxLines;
  static constexpr std::size_t kMaxLineBytes = 255;

  explicit LogPage(WindowBackend& backend, QWidget* parent = nullptr);

  // Appends the events posted since the last one shown.
  void refresh();
  void stopRefresh() { timer_.stop(); }
  // "清除日志": the server's events themselves go, and the view with them.
  void clear();
  // Writes every line, each ended by CR LF, replacing the file. A failure is shown.
  bool saveTo(const QString& path);
  // Ctrl+C: the selected line to the clipboard.
  void copySelected();

  QListView* lineView() const { return lineView_; }
  LogLineModel* lines() const { return lines_; }
  QPushButton* clearButton() const { return clearButton_; }

 private:
  void chooseSaveFile();
  void viewLog();

  WindowBackend& backend_;
  std::uint64_t lastSequence_ = 0;  // the newest event shown
  QTimer timer_;
  LogLineModel* lines_ = nullptr;
  QListView* lineView_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* viewButton_ = nullptr;
};

}  // namespace vemo
