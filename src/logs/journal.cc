// The journal's entries: their fields, their wording, and the way out to sd-journal or syslog.
#include "logs/journal.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <cstring>

#include "config/settings_names.h"
#include "config/settings_store.h"

namespace vemo {
namespace {

// Used both as SYSLOG_IDENTIFIER and as the syslog ident; openlog keeps the pointer, which a
// static array keeps valid.
constexpr char kIdentifier[] = "vemo-ftp-server";

// User and address default to empty, and journalFields leaves empty ones out, so events without a
// user or peer carry no VEMO_USER or VEMO_ADDRESS.
JournalEvent make(JournalPriority priority, const char* event, std::string message,
                  std::string user = {}, std::string address = {}) {
  return JournalEvent{priority, event, std::move(message), std::move(user), std::move(address)};
}

// A peer named in a message: " from <address>" (nothing when unknown).
std::string fromText(const std::string& address) {
  return address.empty() ? std::string() : " from " + address;
}

bool environmentAsksForJournal() {
  // Read once, when the Journal is built; only "Yes", "yes" and "1" count, so "YES" or "true"
  // leave it off.
  const char* value = std::getenv("VEMO_JOURNAL");
  return value != nullptr && (std::strcmp(value, "Yes") == 0 || std::strcmp(value, "yes") == 0 ||
                              std::strcmp(value, "1") == 0);
}

}  // namespace

std::vector<std::string> journalFields(const JournalEvent& event) {
  std::vector<std::string> fields;
  // Six at most: four fields always, plus user and address when set.
  fields.reserve(6);
  fields.push_back("MESSAGE=" + event.message);
  // The priority goes in as its number: kWarning gives "PRIORITY=4".
  fields.push_back("PRIORITY=" + std::to_string(static_cast<int>(event.priority)));
  fields.push_back(std::string("SYSLOG_IDENTIFIER=") + kIdentifier);
  fields.push_back("VEMO_EVENT=" + event.event);
  if (!event.user.empty()) {
    fields.push_back("VEMO_USER=" + event.user);
  }
  if (!event.address.empty()) {
    fields.push_back("VEMO_ADDRESS=" + event.address);
  }
  return fields;
}

JournalEvent serverStartedEvent(int port) {
  return make(JournalPriority::kNotice, "start",
              "Vemo FTP Server started, listening on port " + std::to_string(port));
}
JournalEvent serverStoppedEvent() {
  return make(JournalPriority::kNotice, "stop", "Vemo FTP Server stopped");
}
JournalEvent reloadEvent(const std::string& what) {
  return make(JournalPriority::kNotice, "reload", what);
}
JournalEvent listenerErrorEvent(const std::string& what) {
  return make(JournalPriority::kError, "listener-error", "Cannot listen: " + what);
}
JournalEvent certificateExpiryEvent(const std::string& what, bool expired) {
  return make(expired ? JournalPriority::kError : JournalPriority::kWarning, "certificate-expiry",
              what);
}
JournalEvent loginEvent(const std::string& user, const std::string& address) {
  return make(JournalPriority::kInfo, "login", "User " + user + " logged in" + fromText(address),
              user, address);
}
JournalEvent failedLoginEvent(const std::string& user, const std::string& address) {
  // An empty user is named "(no user)" in the message only; VEMO_USER is then omitted.
  return make(
      JournalPriority::kWarning, "login-failed",
      "Failed login as " + (user.empty() ? std::string("(no user)") : user) + fromText(address),
      user, address);
}
JournalEvent autoBanEvent(const std::string& user, const std::string& address) {
  return make(JournalPriority::kWarning, "auto-ban",
              "Address " + address + " banned after failed logins", user, address);
}
JournalEvent banEvent(const std::string& address) {
  return make(JournalPriority::kNotice, "ban",
              "Address " + address + " banned by the administrator", {}, address);
}
JournalEvent fileKeptAsideEvent(const std::string& what) {
  return make(JournalPriority::kError, "file-kept-aside", what);
}
JournalEvent notWrittenEvent(const std::string& what) {
  return make(JournalPriority::kError, "not-written", what);
}

Journal::Journal(SettingsStore& settings) : Journal(settings, sendToSystemJournal) {}

Journal::Journal(SettingsStore& settings, Sink sink)
    : settings_(settings), environmentAsks_(environmentAsksForJournal()), sink_(std::move(sink)) {}

bool Journal::enabled() const {
  return environmentAsks_ || settings_.GetBool(kSettingJournal);
}

void Journal::send(const JournalEvent& event) const {
  // When off, no fields are built at all.
  if (enabled()) {
    sink_(journalFields(event));
  }
}

void sendToSystemJournal(const std::vector<std::string>& fields) {
  std::vector<iovec> parts(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // iovec takes a non-const pointer; the fields outlive the call.
    parts[i].iov_base = const_cast<char*>(fields[i].data());
    parts[i].iov_len = fields[i].size();
  }
  // A negative result means the entry was not written, so the syslog fallback below runs.
  if (sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0) {
    return;
  }
  // No journal here: the message alone, at its priority, through syslog.
  int priority = LOG_INFO;
  std::string message;
  for (const std::string& field : fields) {
    if (field.rfind("PRIORITY=", 0) == 0) {
      // 9 is the length of "PRIORITY="; the mask keeps the level bits only, so "PRIORITY=4" gives
      // 4.
      priority = std::atoi(field.c_str() + 9) & LOG_PRIMASK;
    } else if (field.rfind("MESSAGE=", 0) == 0) {
      // 8 is the length of "MESSAGE="; other fields are dropped in syslog.
      message = field.substr(8);
    }
  }
  // Opened on each fallback with the daemon facility; "%s" keeps percent signs in the message from
  // being read as formats.
  openlog(kIdentifier, LOG_PID | LOG_NDELAY, LOG_DAEMON);
  syslog(priority, "%s", message.c_str());
}

}  // namespace vemo
