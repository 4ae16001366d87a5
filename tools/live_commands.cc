// vemo-admin status, kick, ban-session, start, stop and log tail: the commands only a
// running module can answer (the headless twin of the status page).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <optional>
#include <ostream>

#include "cli_session.h"
#include "command_families.h"
#include "core/admin_protocol.h"
#include "core/server_status.h"
#include "json_writer.h"
#include "logs/server_log.h"
#include "platform/folder_lock.h"
#include "platform/install_files.h"
#include "value_text.h"

namespace vemo::admin {
namespace {

constexpr std::int32_t kDefaultTailLines = 20;

// "1d 2h 3m 4s", leaving out leading units that are 0.
std::string durationText(std::int64_t seconds) {
  // A start time later than now thus reads as "0s" rather than a negative count.
  if (seconds < 0) {
    seconds = 0;
  }
  std::string text;
  const std::int64_t units[] = {86400, 3600, 60};
  const char* names[] = {"d", "h", "m"};
  for (int i = 0; i < 3; ++i) {
    // Once a unit has been written, every smaller unit follows even when 0: 3660 gives "1h 1m 0s",
    // 90061 gives "1d 1h 1m 1s", and 59 gives just "59s".
    if (seconds >= units[i] || !text.empty()) {
      text += std::to_string(seconds / units[i]) + names[i] + " ";
      seconds %= units[i];
    }
  }
  return text + std::to_string(seconds) + "s";
}

// Bytes per second as the status page writes them.
std::string speedText(std::uint64_t bytes) {
  char text[64];
  // GB from 1073741824 (2^30) up and MB from 1048576 up; everything below shows in KB, so 1536
  // gives "1.50 KB/s" and 0 gives "0.00 KB/s".
  if (bytes > 1073741823) {
    std::snprintf(text, sizeof text, "%.2f GB/s", static_cast<double>(bytes) / 1073741824.0);
  } else if (bytes > 1048575) {
    std::snprintf(text, sizeof text, "%.2f MB/s", static_cast<double>(bytes) / 1048576.0);
  } else {
    std::snprintf(text, sizeof text, "%.2f KB/s", static_cast<double>(bytes) / 1024.0);
  }
  return text;
}

std::string stateText(const SessionStatus& session) {
  switch (session.activity) {
    case SessionActivity::kDownloading:
      return "downloading " + session.fileName;
    case SessionActivity::kUploading:
      return "uploading " + session.fileName;
    default:
      return "idle";
  }
}

// Each column is as wide as its longest cell over all rows, the header row included; every line
// starts with two spaces, and the last cell of a row gets no padding.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += " " + row[i];
      if (i + 1 < row.size()) {
        // The pad is never negative, since each width was computed over these same rows; the +1
        // keeps at least one space between columns.
        line += std::string(widths[i] - row[i].size() + 1, ' ');
      }
    }
    out << line << "\n";
  }
}

// "files in /srv/vemo", and while it cannot be written, since when and why.
std::string storeText(const StoreStatus& store) {
  std::string text = store.kind + " (" + store.where + ")";
  if (!store.reachable) {
    // Worked example: an unreachable store with kind "files" and where "/srv/vemo" reads "files
    // (/srv/vemo), unreachable since <timestamp>: <detail>".
    text += ", unreachable since " + eventTimestamp(store.unreachableSince) + ": " + store.detail;
  }
  return printable(text);
}

// All five store fields are always written, so unreachableSince and detail appear even while the
// store is reachable.
void storeJson(JsonWriter& json, const StoreStatus& store) {
  json.key("store")
      .beginObject()
      .member("kind", store.kind)
      .member("where", store.where)
      .member("reachable", store.reachable)
      .member("unreachableSince", static_cast<std::int64_t>(store.unreachableSince))
      .member("detail", store.detail)
      .endObject();
}

// The top-level object opened here stays open across storeJson and the sessions and nodes arrays,
// and is closed only at the final endObject.
void statusJson(std::ostream& out, const std::string& channel, bool moduleRunning,
                const ServerStatus& status, std::time_t now) {
  JsonWriter json;
  json.beginObject()
      .member("moduleRunning", moduleRunning)
      .member("adminChannel", channel)
      .member("serverRunning", status.running)
      .member("port", static_cast<std::uint32_t>(status.port))
      .member("startTime", static_cast<std::int64_t>(status.running ? status.startTime : 0))
      .member("uptimeSeconds",
              static_cast<std::int64_t>(status.running ? now - status.startTime : 0))
      .member("downloadBytesPerSecond", status.downRate)
      .member("uploadBytesPerSecond", status.upRate);
  storeJson(json, status.store);
  json.key("sessions").beginArray();
  for (const SessionStatus& session : status.sessions) {
    json.beginObject()
        .member("id", session.id)
        .member("user", session.userName)
        .member("loggedIn", session.loggedIn)
        .member("address", session.peerAddress)
        .member("connectTime", static_cast<std::int64_t>(session.connectTime))
        .member("connectedSeconds", static_cast<std::int64_t>(now - session.connectTime))
        .member("folder", session.currentDirectory)
        .member("state", channel::activityName(session.activity))
        .member("file", session.fileName)
        .member("downloadBytesPerSecond", session.downRate)
        .member("uploadBytesPerSecond", session.upRate);
    // The node member and the nodes array are written only for a cluster, so a single server's
    // JSON has neither.
    if (!status.nodes.empty()) {
      json.member("node", session.node);
    }
    json.endObject();
  }
  json.endArray();
  if (!status.nodes.empty()) {
    json.key("nodes").beginArray();
    for (const NodeStatus& node : status.nodes) {
      json.beginObject()
          .member("id", node.id)
          .member("address", node.address)
          .member("startTime", static_cast<std::int64_t>(node.started))
          .member("leaseUntil", static_cast<std::int64_t>(node.leaseUntil))
          .member("thisNode", node.own)
          .member("sessions", node.sessions)
          .endObject();
    }
    json.endArray();
  }
  out << json.endObject().text();
}

int showStatus(CliSession& session, const CommandArgs& args) {
  ChannelExchange exchange;
  if (!session.askModule({"status"}, exchange)) {
    return kExitFailed;
  }
  const bool json = args.has("json");
  // With nothing answering, the command still reports the store, and exits kExitNotRunning whether
  // the output is text or JSON.
  if (exchange.reach == ChannelReach::kNobody) {
    // The store the server would use, as the settings in the install folder name it.
    ServerStatus stopped;
    // chooseStore must run before storeStatus, so that the status describes the store the settings
    // select.
    session.core().chooseStore();
    stopped.store = storeStatus(session.core());
    if (json) {
      // now = 0 is harmless here because stopped.running is false, which zeroes startTime and
      // uptimeSeconds.
      statusJson(session.out(), session.channelPath(), false, stopped, 0);
      return kExitNotRunning;
    }
    session.out() << "Vemo FTP Server is not running: nothing answers on "
                  << (session.channelPath().empty() ? "an admin channel (AdminSocket is empty)"
                                                    : session.channelPath())
                  << ".\n";
    if (FolderLock::isHeld(session.installFolder() + kLockFileName)) {
      session.out() << "(A program holds " << session.installFolder() << kLockFileName
                    << ": a server without an admin channel, or another vemo-admin.)\n";
    }
    session.out() << "Store:           " << storeText(stopped.store) << "\n";
    return kExitNotRunning;
  }
  // A refusal from the module prints the module's own text; any other reach is reported by
  // reportUnreachable; both exit kExitFailed.
  if (exchange.reach != ChannelReach::kAnswered || !exchange.reply.ok) {
    if (exchange.reach == ChannelReach::kAnswered) {
      reportError(session, exchange.reply.text);
    } else {
      session.reportUnreachable(exchange);
    }
    return kExitFailed;
  }
  ServerStatus status;
  // now is read once and used both for reading the status lines and for every duration below, so
  // all the figures agree with each other.
  std::time_t now = std::time(nullptr);
  for (const Fields& line : exchange.reply.lines) {
    channel::readStatusLine(line, status, now);
  }
  // A module that answers while its FTP server is stopped still exits kExitNotRunning, in text and
  // JSON alike.
  const int served = status.running ? kExitOk : kExitNotRunning;
  if (json) {
    statusJson(session.out(), session.channelPath(), true, status, now);
    return served;
  }
  std::ostream& out = session.out();
  out << "Vemo FTP Server is running (admin channel " << session.channelPath() << ").\n";
  if (status.running) {
    out << "FTP server:      running on port " << status.port << ", for "
        << durationText(now - status.startTime) << "\n";
  } else {
    out << "FTP server:      stopped (start it with: vemo-admin start)\n";
  }
  out << "Download speed:  " << speedText(status.downRate) << "\n"
      << "Upload speed:    " << speedText(status.upRate) << "\n"
      << "Store:           " << storeText(status.store) << "\n"
      << "Sessions:        " << status.sessions.size() << "\n";
  if (!status.nodes.empty()) {
    // A cluster: every node, and each session's ID with its node (NODE:ID), which kick and
    // ban-session take for a session of any node.
    out << "Nodes:           " << status.nodes.size() << "\n";
    std::vector<std::vector<std::string>> nodes = {{"NODE", "ADDRESS", "UP FOR", "SESSIONS"}};
    for (const NodeStatus& node : status.nodes) {
      nodes.push_back({node.id + (node.own ? " (this)" : ""), printable(node.address),
                       durationText(now - node.started), std::to_string(node.sessions)});
    }
    printTable(out, nodes);
  }
  if (status.sessions.empty()) {
    return served;
  }
  std::vector<std::vector<std::string>> rows = {
      {"ID", "USER", "ADDRESS", "CONNECTED", "FOLDER", "STATE", "DOWN", "UP"}};
  for (const SessionStatus& item : status.sessions) {
    const std::string user = item.userName.empty() ? "-" : item.userName;
    // A cluster session counts as elsewhere unless a node marked own carries its node ID, so if no
    // node is marked own, every session shows as another node's.
    const bool elsewhere =
        !status.nodes.empty() &&
        std::none_of(status.nodes.begin(), status.nodes.end(),
                     [&](const NodeStatus& node) { return node.own && node.id == item.node; });
    if (elsewhere) {
      // Another node's session: its folder, state and speeds are that node's to tell.
      rows.push_back({item.node + ":" + std::to_string(item.id), printable(user), item.peerAddress,
                      durationText(now - item.connectTime), "-", "-", "-", "-"});
      continue;
    }
    // Sessions with an empty node show a bare ID, which sessionIdOperand accepts back as a local
    // session.
    rows.push_back({(item.node.empty() ? "" : item.node + ":") + std::to_string(item.id),
                    printable(user), item.peerAddress, durationText(now - item.connectTime),
                    printable(item.currentDirectory.empty() ? "-" : item.currentDirectory),
                    printable(stateText(item)), speedText(item.downRate), speedText(item.upRate)});
  }
  printTable(out, rows);
  return served;
}

// "ID" (a session of this node) or "NODE:ID" (of a node of the cluster, as status shows it).
std::optional<std::string> sessionIdOperand(CliSession& session, const CommandArgs& args) {
  const std::string& operand = args.operands[0];
  const std::size_t colon = operand.find(':');
  // Only the first colon splits the operand: ":5" leaves an empty node and is rejected, while
  // "3f:12" gives node "3f" and ID "12".
  const std::string node = colon == std::string::npos ? "" : operand.substr(0, colon);
  const std::string id = colon == std::string::npos ? operand : operand.substr(colon + 1);
  // Node IDs are 1 to 64 lowercase hex digits; uppercase letters fail this check.
  const bool nodeOk = colon == std::string::npos ||
                      (!node.empty() && node.size() <= 64 &&
                       node.find_first_not_of("0123456789abcdef") == std::string::npos);
  if (!nodeOk || !parseCount(id)) {
    reportError(session, "'" + operand + "' is no session ID (see vemo-admin status)");
    return std::nullopt;
  }
  // The ID sent on is the parsed number rewritten in decimal rather than the text as typed.
  return (node.empty() ? "" : node + ":") + std::to_string(*parseCount(id));
}

int kickSession(CliSession& session, const CommandArgs& args) {
  const std::optional<std::string> id = sessionIdOperand(session, args);
  if (!id) {
    return kExitUsage;
  }
  if (!session.requireModule({"kick", *id})) {
    return kExitFailed;
  }
  session.out() << "Disconnected session " << *id << ".\n";
  return kExitOk;
}

int banSession(CliSession& session, const CommandArgs& args) {
  const std::optional<std::string> id = sessionIdOperand(session, args);
  if (!id) {
    return kExitUsage;
  }
  const std::optional<ChannelReply> reply = session.requireModule({"ban-session", *id});
  if (!reply) {
    return kExitFailed;
  }
  // The address comes from a two-field "banned" line of the reply; if several appear, the last
  // wins, and if none appears the message names an empty address.
  std::string address;
  for (const Fields& line : reply->lines) {
    if (line.size() == 2 && line[0] == "banned") {
      address = line[1];
    }
  }
  session.out() << "Disconnected session " << *id << " and put " << printable(address)
                << " on the blacklist.\n";
  return kExitOk;
}

int startServer(CliSession& session, const CommandArgs&) {
  const std::optional<ChannelReply> reply = session.requireModule({"start"});
  if (!reply) {
    return kExitFailed;
  }
  // The module's reply text completes the sentence word for word.
  session.out() << "The FTP server is " << reply->text << ".\n";
  return kExitOk;
}

int stopServer(CliSession& session, const CommandArgs&) {
  if (!session.requireModule({"stop"})) {
    return kExitFailed;
  }
  session.out() << "The FTP server is stopped; connected sessions go on until they end.\n";
  return kExitOk;
}

// In JSON mode each event is one compact object followed by a line end, so a follower gets one
// object per line.
void printEvent(CliSession& session, const StatusEvent& event, bool json) {
  if (json) {
    JsonWriter line;
    session.out() << line.beginObject()
                         .member("sequence", event.sequence)
                         .member("kind", channel::eventKindName(event.kind))
                         .member("text", event.text)
                         .endObject()
                         .text();
  } else {
    char head[48];
    // The sequence is right-aligned in 6 columns and the kind left-aligned in 7; snprintf cuts
    // anything longer than head holds.
    std::snprintf(head, sizeof head, "%6" PRIu64 "  %-7s  ", event.sequence,
                  channel::eventKindName(event.kind));
    session.out() << head << printable(event.text) << "\n";
  }
}

int tailLog(CliSession& session, const CommandArgs& args) {
  std::int32_t lines = kDefaultTailLines;
  if (args.has("lines")) {
    const std::optional<std::int32_t> count = parseCount(args.option("lines"));
    if (!count) {
      reportError(session, "--lines takes a whole number (0: every kept event)");
      return kExitUsage;
    }
    lines = *count;
  }
  const bool follow = args.has("f") || args.has("follow");
  const bool json = args.has("json");
  Fields request = {"events", "0", std::to_string(lines)};
  if (follow) {
    request.push_back("follow");
  }
  std::vector<StatusEvent> events;
  // When following, each event is printed and flushed as it arrives; otherwise events are
  // collected, so that JSON can wrap them in one document. The lambda returns false to
  // requireModule once the output stream has failed.
  const auto onLine = [&](const Fields& fields) {
    const std::optional<StatusEvent> event = channel::parseEventFields(fields);
    if (event && follow) {
      printEvent(session, *event, json);
      session.out().flush();  // as it happens, for a reader at the other end of a pipe
    } else if (event) {
      events.push_back(*event);
    }
    return session.out().good();
  };
  // Following waits as long as the administrator likes.
  const std::optional<ChannelReply> reply =
      session.requireModule(request, onLine, follow ? 0 : 60000);
  if (!reply) {
    return kExitFailed;
  }
  // Followed events in JSON were already written line by line, so only a non-following JSON run
  // builds the single {"events": [...]} document.
  if (json && !follow) {
    JsonWriter document;
    document.beginObject().key("events").beginArray();
    for (const StatusEvent& event : events) {
      document.beginObject()
          .member("sequence", event.sequence)
          .member("kind", channel::eventKindName(event.kind))
          .member("text", event.text)
          .endObject();
    }
    session.out() << document.endArray().endObject().text();
    return kExitOk;
  }
  // When following, events stays empty, so this loop prints only the collected events of a plain
  // text run.
  for (const StatusEvent& event : events) {
    printEvent(session, event, false);
  }
  return kExitOk;
}

// Each entry gives the command, subcommand, usage, help text, two operand counts, the options it
// reads ("lines=" is read as a value through args.option), a flag and its handler.
constexpr CliCommand kLiveCommands[] = {
    {"status", "", "[--json]",
     "Whether the server runs; if so, for how long, the total speeds, and every session with "
     "its ID, user, address, connection time, current folder, state and speeds. Exits 3 "
     "when the FTP server does not serve (nothing runs, or it is stopped).",
     0, 0, "json", false, showStatus},
    {"kick", "", "ID",
     "Disconnect the session ID (NODE:ID for a session of another node of a cluster; see status). "
     "Needs the running server.",
     1, 1, "", false, kickSession},
    {"ban-session", "", "ID",
     "Disconnect the session ID (NODE:ID on a cluster) and put its address on the blacklist. Needs "
     "the running "
     "server.",
     1, 1, "", false, banSession},
    {"start", "", "",
     "Start the FTP server inside the running module, and remember it (Active = Yes), as the "
     "status page's start button does.",
     0, 0, "", false, startServer},
    {"stop", "", "",
     "Stop the FTP server inside the running module (connected sessions go on), and remember "
     "it (Active = No).",
     0, 0, "", false, stopServer},
    {"log", "tail", "[--lines N] [-f|--follow] [--json]",
     "Print the newest status events (default 20; 0 for all the server keeps) with their "
     "kind: server, command, reply or error. -f keeps printing new ones until interrupted; "
     "with --json, one object per line. Needs the running server.",
     0, 0, "lines= f follow json", false, tailLog},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const CliCommand> liveCommands() {
  return kLiveCommands;
}

}  // namespace vemo::admin
