// ServerServices: the server-wide objects that the listener, the sessions, their command
// handlers and the data threads use. They belong to the server's owner, which makes them
// before the first session and drops them only after the last one has ended.
#pragma once

namespace vemo {

class AccountList;
class EventHooks;
class FolderQuotas;
class MessageBox;
class ServerLog;
class ServerCounters;
class SettingsStore;
class Store;
class TlsService;

struct ServerServices {
  SettingsStore& settings;
  ServerLog& log;
  Store& store;  // accounts' lasting state and the transfer records
  AccountList& accounts;
  TlsService& tls;
  // Messages for the local user (a port that cannot be opened): the owner's, which shows
  // dialogs while the admin window runs.
  const MessageBox& messages;
  // The counts of events the metrics show (atomics: no lock).
  ServerCounters& counters;
  // The events for the hook command and the webhook (never waits).
  EventHooks& hooks;
  FolderQuotas& quotas;  // the folders' quotas and the uploads' reservations
};

}  // namespace vemo
