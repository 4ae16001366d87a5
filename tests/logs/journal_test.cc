// The journal's entries: their fields and priorities, and when they are sent at all.
#include "logs/journal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/server_log.h"

namespace vemo {
namespace {

using Fields = std::vector<std::string>;

// Each case pairs one event builder with the exact field list journalFields must give, in order,
// so an added, missing or reordered field fails as surely as a wrong value.
TEST(JournalFieldsTest, EachEventCarriesItsPriorityAndFields) {
  struct Case {
    JournalEvent event;
    Fields fields;
  };
  // The expected priorities follow the syslog levels the journal uses: 6 for a login, 5 for start,
  // stop, ban and reload, 4 for a failed login or an automatic ban, 3 for errors. An empty user
  // name gives "(no user)" in the message and no VEMO_USER field at all.
  const Case cases[] = {
      {loginEvent("anna", "192.0.2.7"),
       {"MESSAGE=User anna logged in from 192.0.2.7", "PRIORITY=6",
        "SYSLOG_IDENTIFIER=vemo-ftp-server", "VEMO_EVENT=login", "VEMO_USER=anna",
        "VEMO_ADDRESS=192.0.2.7"}},
      {failedLoginEvent("", "2001:db8::1"),
       {"MESSAGE=Failed login as (no user) from 2001:db8::1", "PRIORITY=4",
        "SYSLOG_IDENTIFIER=vemo-ftp-server", "VEMO_EVENT=login-failed",
        "VEMO_ADDRESS=2001:db8::1"}},
      {autoBanEvent("bob", "192.0.2.8"),
       {"MESSAGE=Address 192.0.2.8 banned after failed logins", "PRIORITY=4",
        "SYSLOG_IDENTIFIER=vemo-ftp-server", "VEMO_EVENT=auto-ban", "VEMO_USER=bob",
        "VEMO_ADDRESS=192.0.2.8"}},
      {banEvent("192.0.2.9"),
       {"MESSAGE=Address 192.0.2.9 banned by the administrator", "PRIORITY=5",
        "SYSLOG_IDENTIFIER=vemo-ftp-server", "VEMO_EVENT=ban", "VEMO_ADDRESS=192.0.2.9"}},
      {serverStartedEvent(2121),
       {"MESSAGE=Vemo FTP Server started, listening on port 2121", "PRIORITY=5",
        "SYSLOG_IDENTIFIER=vemo-ftp-server", "VEMO_EVENT=start"}},
      {serverStoppedEvent(),
       {"MESSAGE=Vemo FTP Server stopped", "PRIORITY=5", "SYSLOG_IDENTIFIER=vemo-ftp-server",
        "VEMO_EVENT=stop"}},
      {listenerErrorEvent("port 21: Permission denied"),
       {"MESSAGE=Cannot listen: port 21: Permission denied", "PRIORITY=3",
        "SYSLOG_IDENTIFIER=vemo-ftp-server", "VEMO_EVENT=listener-error"}},
      {fileKeptAsideEvent("kept"),
       {"MESSAGE=kept", "PRIORITY=3", "SYSLOG_IDENTIFIER=vemo-ftp-server",
        "VEMO_EVENT=file-kept-aside"}},
      {notWrittenEvent("lost"),
       {"MESSAGE=lost", "PRIORITY=3", "SYSLOG_IDENTIFIER=vemo-ftp-server",
        "VEMO_EVENT=not-written"}},
      {reloadEvent("Reloaded"),
       {"MESSAGE=Reloaded", "PRIORITY=5", "SYSLOG_IDENTIFIER=vemo-ftp-server",
        "VEMO_EVENT=reload"}},
      // A user name with a line break stays one field (the journal's protocol carries it).
      {loginEvent("a\nb", "192.0.2.7"),
       {"MESSAGE=User a\nb logged in from 192.0.2.7", "PRIORITY=6",
        "SYSLOG_IDENTIFIER=vemo-ftp-server", "VEMO_EVENT=login", "VEMO_USER=a\nb",
        "VEMO_ADDRESS=192.0.2.7"}},
  };
  for (const Case& c : cases) {
    // The cases carry no label, so the event's message is streamed into the failure output to show
    // which one failed.
    EXPECT_EQ(journalFields(c.event), c.fields) << c.event.message;
  }
}

// The log's events reach the journal only while the setting (or the unit's environment)
// turns it on, and a log without a journal drops them.
TEST(JournalTest, SendsOnlyWhileOn) {
  ::unsetenv("VEMO_JOURNAL");
  // The first event below must not be sent, so this test depends on a fresh store starting with
  // the journal setting off and VEMO_JOURNAL unset just above.
  SettingsStore settings;
  std::vector<Fields> sent;
  // The sender lambda collects each field list in `sent`, so the test can count what the journal
  // would send and inspect the fields.
  const Journal journal(settings, [&sent](const Fields& fields) { sent.push_back(fields); });
  const ServerLog log(settings, &journal);
  // `without` gets no journal, so its events must never reach `sent`, even while the setting is
  // on.
  const ServerLog without(settings);

  log.event(loginEvent("anna", "192.0.2.7"));
  EXPECT_TRUE(sent.empty());
  // The journal was built while the setting was off and still sends after this line, so the
  // setting is read at each event and not once at construction.
  settings.SetBool(kSettingJournal, true, false);
  log.event(loginEvent("anna", "192.0.2.7"));
  without.event(loginEvent("bob", "192.0.2.8"));
  // One entry, not two: the event from `without` was dropped.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], "MESSAGE=User anna logged in from 192.0.2.7");

  settings.SetBool(kSettingJournal, false, false);
  ::setenv("VEMO_JOURNAL", "Yes", 1);
  // The setting is off again, and VEMO_JOURNAL is set only while byUnit is built and cleared
  // before it sends. The send still arrives, so the environment is read at construction, and "Yes"
  // counts as on.
  const Journal byUnit(settings, [&sent](const Fields& fields) { sent.push_back(fields); });
  ::unsetenv("VEMO_JOURNAL");
  // send is called on the journal directly, without a ServerLog in between.
  byUnit.send(serverStoppedEvent());
  EXPECT_EQ(sent.size(), 2u);
}

}  // namespace
}  // namespace vemo
