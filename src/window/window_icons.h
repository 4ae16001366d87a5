// The window's icons, drawn by the toolkit's own style (no image files to ship).
#pragma once

#include <QIcon>

namespace vemo {

QIcon applicationIcon();
// The five tabs' icons, by tab index 0 to 4.
QIcon tabIcon(int index);
QIcon startServerIcon();
QIcon stopServerIcon();
QIcon downloadIcon();
QIcon uploadIcon();
QIcon folderIcon();
// An eye: the password box's show button.
QIcon showPasswordIcon();

}  // namespace vemo
