// Journal: what an administrator needs to read (start and stop, reloads, listener errors,
// logins, bans, files kept aside or not written) as structured entries for the system
// journal, or for syslog where no journal runs. On while "Journal" is Yes, or while the
// environment has VEMO_JOURNAL=Yes (the service's unit sets it).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vemo {

class SettingsStore;

// syslog's levels, as the journal's PRIORITY field takes them.
enum class JournalPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

struct JournalEvent {
  JournalPriority priority = JournalPriority::kInfo;
  std::string event;    // VEMO_EVENT: a short fixed word such as "login"
  std::string message;  // MESSAGE, in English
  std::string user;     // VEMO_USER, when a user is concerned
  std::string address;  // VEMO_ADDRESS, when a peer is concerned
};

// The entry's fields, "NAME=value" each, in the order the journal receives them. Bytes
// from outside (user names) go in as they are: the journal's protocol carries any bytes.
std::vector<std::string> journalFields(const JournalEvent& event);

// The events the server sends, one function each, so every caller words them alike.
JournalEvent serverStartedEvent(int port);
JournalEvent serverStoppedEvent();
JournalEvent reloadEvent(const std::string& what);
JournalEvent listenerErrorEvent(const std::string& what);
JournalEvent loginEvent(const std::string& user, const std::string& address);
JournalEvent failedLoginEvent(const std::string& user, const std::string& address);
JournalEvent autoBanEvent(const std::string& user, const std::string& address);
JournalEvent banEvent(const std::string& address);
JournalEvent fileKeptAsideEvent(const std::string& what);
JournalEvent notWrittenEvent(const std::string& what);
// The TLS certificate in use has expired (an error) or expires soon (a warning).
JournalEvent certificateExpiryEvent(const std::string& what, bool expired);

class Journal {
 public:
  // Receives each entry's fields; the default one writes to the journal, else to syslog.
  using Sink = std::function<void(const std::vector<std::string>& fields)>;

  explicit Journal(SettingsStore& settings);
  Journal(SettingsStore& settings, Sink sink);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Sends `event` while the journal is on; a failure to send is dropped. Any thread.
  void send(const JournalEvent& event) const;
  bool enabled() const;

 private:
  SettingsStore& settings_;
  const bool environmentAsks_;
  const Sink sink_;
};

// Writes `fields` with sd_journal_sendv; where that fails (no journal runs), MESSAGE goes
// to syslog at the entry's priority instead.
void sendToSystemJournal(const std::vector<std::string>& fields);

}  // namespace vemo
