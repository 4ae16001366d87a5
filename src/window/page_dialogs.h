// What the pages share: the message boxes they ask and tell with (caption "Vemo FTP
// Server", opened without a nested event loop, since the window may be closed or deleted
// while one is up), and their kinds of edit box.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <string>

class QLineEdit;
class QWidget;

namespace vemo {

inline constexpr char kBoxCaption[] = "Vemo FTP Server";

// A question with OK and Cancel; `onOk` runs when OK is chosen (never after `parent`
// is gone).
void askToConfirm(QWidget* parent, const QString& question, std::function<void()> onOk);
// An error box with one OK button.
void showError(QWidget* parent, const QString& message);

// A box that takes digits only, up to 31 of them.
QLineEdit* newDigitsBox(QWidget* parent);
// The box's text as bytes, cut to `maxBytes` on a character boundary; a longer text is
// put back into the box cut.
std::string boundedText(QLineEdit* box, std::size_t maxBytes);

}  // namespace vemo
