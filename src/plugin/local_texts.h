// The plug-in's texts for the local user in the language the administrator chose
// ("Language"): the first-run welcome, the menu, the about box's title, and the words the
// window shows for a session and for a refused edit. Chinese unless the setting says "en".
// FTP replies and the journal are English whatever it says.
#pragma once

#include <string>

#include "accounts/account_edit.h"

namespace vemo {

enum class TextLanguage { kChinese, kEnglish };

// The language a value of "Language" names: English for "en", Chinese for anything else
// (the setting's rules refuse other values before they get here).
TextLanguage textLanguageOf(const std::string& setting);
// The setting's value for a language ("zh" or "en").
const char* languageSettingValue(TextLanguage language);

// The first-run welcome (the box's text, or the first lines on standard output).
std::string welcomeText(TextLanguage language);

// The menu's items and the about box's title.
struct MenuTexts {
  const char* settings;
  const char* help;
  const char* about;
};
MenuTexts menuTexts(TextLanguage language);

// A session's state as the window's status page shows it.
std::string downloadingText(TextLanguage language, const std::string& fileName);
std::string uploadingText(TextLanguage language, const std::string& fileName);
std::string idleText(TextLanguage language);

// The message box text for a refused edit of the users page ("" when there is nothing
// to show).
std::string accountEditText(TextLanguage language, AccountEdit result);

}  // namespace vemo
