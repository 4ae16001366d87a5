// The window's icons: the style's standard pixmaps, and two drawn here.
#include "window/window_icons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace vemo {
namespace {

// Asks the running application's current style for its standard icon.
QIcon standard(QStyle::StandardPixmap which) {
  return QApplication::style()->standardIcon(which);
}

}  // namespace

// A 64 x 64 transparent picture holding a rounded blue square inset by 2 px (60 x 60, corner
// radius 12) with bold white 22 px text centred in it.
QIcon applicationIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(32, 96, 176));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(22);
  painter.setFont(font);
  painter.drawText(QRectF(2, 2, 60, 60), Qt::AlignCenter, QStringLiteral("FTP"));
  return QIcon(pixmap);
}

// The table follows the tab order; an index outside 0 to 4 returns an empty icon.
QIcon tabIcon(int index) {
  static constexpr QStyle::StandardPixmap kIcons[] = {
      QStyle::SP_ComputerIcon,            // 信息
      QStyle::SP_FileDialogDetailedView,  // 统计数字
      QStyle::SP_DirHomeIcon,             // 用户
      QStyle::SP_FileDialogContentsView,  // 设置
      QStyle::SP_FileDialogInfoView,      // log
  };
  if (index < 0 || index >= 5) {
    return QIcon();
  }
  // Some of the style's pictures come small only; the tabs show each at 32 x 32.
  QPixmap pixmap = standard(kIcons[index]).pixmap(32, 32);
  // Only a picture narrower than 32 px is enlarged, keeping its aspect ratio.
  if (pixmap.width() < 32) {
    pixmap = pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return QIcon(pixmap);
}

QIcon startServerIcon() {
  return standard(QStyle::SP_MediaPlay);
}

QIcon stopServerIcon() {
  return standard(QStyle::SP_MediaStop);
}

QIcon downloadIcon() {
  return standard(QStyle::SP_ArrowDown);
}

QIcon uploadIcon() {
  return standard(QStyle::SP_ArrowUp);
}

QIcon folderIcon() {
  return standard(QStyle::SP_DirIcon);
}

QIcon showPasswordIcon() {
  // An eye outline drawn as two quadratic curves from (2, 16) to (30, 16), one bending up and one
  // down through control points at (16, 2) and (16, 30), with a filled pupil of radius 5 at the
  // centre.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath eye;
  eye.moveTo(2, 16);
  eye.quadTo(16, 2, 30, 16);
  eye.quadTo(16, 30, 2, 16);
  painter.setPen(QPen(QColor(64, 64, 64), 2.5));
  painter.drawPath(eye);
  painter.setBrush(QColor(64, 64, 64));
  painter.drawEllipse(QPointF(16, 16), 5, 5);
  return QIcon(pixmap);
}

}  // namespace vemo
