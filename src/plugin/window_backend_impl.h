// ServerWindowBackend: the window's way to the server, over the module's ServerCore. The
// figures, texts, rules and edits the window shows are made here; the window library only
// shows and carries them.
#pragma once

#include <functional>
#include <string>

#include "plugin/local_texts.h"
#include "plugin/window_backend.h"

namespace vemo {

class ServerCore;
struct SessionStatus;

// What the window needs from the plug-in besides the server's objects.
struct WindowHooks {
  // Help: opens the documentation (the same page as the menu's help command).
  std::function<void()> openDocumentation;
  // The window started or stopped the server: the status report should follow at once.
  std::function<void()> serverStateChanged;
  // The language of the window and of the texts made here for it ("Language" at start).
  TextLanguage language = TextLanguage::kChinese;
};

// "正在下载 name", "正在上传 name" or "空闲" (in English "Downloading name", "Uploading
// name" or "Idle").
std::string sessionStateText(TextLanguage language, const SessionStatus& row);

class ServerWindowBackend final : public WindowBackend {
 public:
  // `core` must outlive this object.
  ServerWindowBackend(ServerCore& core, WindowHooks hooks);

  void setWindowFlag(const std::string& flag, bool open) override;
  void openDocumentation() override;
  std::string language() override;

  StatusFigures status() override;
  void startServer() override;
  void stopServer() override;
  bool sessionPresent(std::uint32_t id, const std::string& userName) override;
  std::string sessionAddress(std::uint32_t id) override;
  void kickSession(std::uint32_t id) override;
  void banSession(std::uint32_t id) override;

  std::unique_ptr<StatisticsSource> statisticsSource() override;
  int statisticsPeriod() override;
  void storeStatisticsPeriod(int period) override;

  std::vector<AccountCopy> accountsCopy() override;
  EditOutcome addAccount(std::vector<AccountCopy>& accounts, const std::string& name) override;
  void deleteAccount(std::vector<AccountCopy>& accounts, const std::string& name) override;
  EditOutcome addFolder(AccountCopy& account, const std::string& path) override;

  std::vector<SettingCopy> settingsCopy() override;
  void editSetting(std::vector<SettingCopy>& settings, const SettingCopy& value) override;
  std::vector<std::string> banList() override;
  void addBan(const std::string& address) override;
  void removeBan(const std::string& address) override;

  CommitOutcome commit(const std::vector<AccountCopy>& accounts,
                       const std::vector<SettingCopy>& settings) override;

  std::vector<LogEvent> logEventsAfter(std::uint64_t sequence) override;
  void clearLog() override;
  SaveOutcome saveFile(const std::string& path, const std::string& bytes) override;
  void openTextLog() override;

 private:
  ServerCore& core_;
  const WindowHooks hooks_;
};

}  // namespace vemo
