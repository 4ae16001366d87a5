// Loads the window's English translation from the library's resources.
#include "window/window_translation.h"

#include <QCoreApplication>
#include <QString>

namespace vemo {

std::unique_ptr<QTranslator> installWindowTranslation(const std::string& language) {
  if (language != "en") {
    return nullptr;
  }
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral(":/i18n/vemo_window_en.qm")) ||
      !QCoreApplication::installTranslator(translator.get())) {
    return nullptr;
  }
  return translator;
}

}  // namespace vemo
