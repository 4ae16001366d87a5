// The plug-in's texts for the local user, in Chinese and in English.
#include "plugin/local_texts.h"

#include "config/settings_names.h"
#include "platform/version.h"

namespace vemo {

// Only an exact match with kLanguageEnglish selects English. Every other value gives Chinese, so
// the result is always one of the two languages.
TextLanguage textLanguageOf(const std::string& setting) {
  return setting == kLanguageEnglish ? TextLanguage::kEnglish : TextLanguage::kChinese;
}

// This is the inverse of textLanguageOf for both enum values, so a language stored through it and
// read back with textLanguageOf comes out unchanged.
const char* languageSettingValue(TextLanguage language) {
  return language == TextLanguage::kEnglish ? kLanguageEnglish : kLanguageChinese;
}

// VEMO_VERSION is joined to the neighbouring literals at compile time, so it must expand to a
// string literal. Lines break with CRLF pairs in both languages.
std::string welcomeText(TextLanguage language) {
  if (language == TextLanguage::kEnglish) {
    return "Welcome to Vemo FTP Server!\r\n\r\n"
           "This is the first time you run Vemo FTP Server v" VEMO_VERSION
           ",\r\n"
           "the settings window of Vemo FTP Server opens once you close this box.\r\n"
           "In the settings window you can set every option of the FTP server, for example: \r\n"
           "add users and the folders they reach. If anything is unclear, read the documentation"
           "\r\nYou can also open the settings window from the program's menu.\r\n\r\n"
           "\r\n\r\n";
  }
  return "欢迎使用 Vemo FTP Server!\r\n\r\n"
         "这是你第一次运行 Vemo FTP Server v" VEMO_VERSION
         ",\r\n"
         "Vemo FTP Server 的参数设置窗口将在你关闭此对话框之后自动弹出.\r\n"
         "在参数设置对话框中, 你可以设置FTP服务器的所有可选项目, 例如: \r\n"
         "添加用户及访问目录. 如果你有何不明之处, 请查看相关文档"
         "\r\n你也可以通过软件的系统栏菜单来打开设置对话框.\r\n\r\n"
         "\r\n\r\n";
}

// The three pointers are string literals, so a MenuTexts value stays valid for the program's life
// and owns nothing.
MenuTexts menuTexts(TextLanguage language) {
  if (language == TextLanguage::kEnglish) {
    return {"Settings...", "Help", "About"};
  }
  return {"设置...", "帮助", "关于 "};
}

// Only the prefix changes with the language; the file name is appended exactly as given.
std::string downloadingText(TextLanguage language, const std::string& fileName) {
  return (language == TextLanguage::kEnglish ? "Downloading " : "正在下载 ") + fileName;
}

std::string uploadingText(TextLanguage language, const std::string& fileName) {
  return (language == TextLanguage::kEnglish ? "Uploading " : "正在上传 ") + fileName;
}

std::string idleText(TextLanguage language) {
  return language == TextLanguage::kEnglish ? "Idle" : "空闲";
}

// English covers only the two "already exists" results. Any other result, kDone included, gives an
// empty string, which callers treat as nothing to show.
std::string accountEditText(TextLanguage language, AccountEdit result) {
  if (language == TextLanguage::kChinese) {
    return accountEditMessage(result);
  }
  switch (result) {
    case AccountEdit::kNameExists:
      return "The user name already exists!";
    case AccountEdit::kDirectoryExists:
      return "The folder is already there!";
    default:
      return "";
  }
}

}  // namespace vemo
