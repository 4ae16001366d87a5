// The window's English face: its texts are written in Chinese in the code, and the English
// ones come from the translation compiled from translations/vemo_window_en.ts into the
// library's resources.
#pragma once

#include <QTranslator>
#include <memory>
#include <string>

namespace vemo {

// The translation for `language` ("en"), installed into the application; it stays in use
// as long as the returned object lives. Null for "zh" (the texts as written) and for any
// other value, and when the compiled translation cannot be loaded.
std::unique_ptr<QTranslator> installWindowTranslation(const std::string& language);

}  // namespace vemo
