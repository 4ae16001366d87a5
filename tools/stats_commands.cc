// vemo-admin stats [PERIOD]: the figures and transfers of a period, from the transfer log.
#include <array>
#include <ctime>
#include <optional>
#include <ostream>

#include "cli_session.h"
#include "command_families.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "json_writer.h"
#include "logs/statistics.h"
#include "platform/file_util.h"
#include "store/store_records.h"

namespace vemo::admin {
namespace {

// Maps the word typed for a period to the period constant passed to the statistics reader.
struct PeriodName {
  const char* name;
  int period;
};

// Only these four words are accepted; their order matters only for the lookup scan.
constexpr std::array<PeriodName, 4> kPeriods = {{
    {"all", kPeriodAll},
    {"today", kPeriodToday},
    {"week", kPeriodWeek},
    {"month", kPeriodMonth},
}};

// The match is exact and case-sensitive, so "Today" finds nothing and showStats stops with a usage
// error.
std::optional<int> periodNamed(const std::string& name) {
  for (const PeriodName& entry : kPeriods) {
    if (name == entry.name) {
      return entry.period;
    }
  }
  return std::nullopt;
}

// Pads the label and its colon to 20 columns, with at least one space. "Period:" is 7 bytes and
// gets 13 spaces; "Not a whole record:" is 19 bytes and gets 1.
void printFigure(std::ostream& out, const char* label, const std::string& value) {
  const std::string text = std::string(label) + ":";
  out << text << std::string(text.size() < 20 ? 20 - text.size() : 1, ' ') << value << "\n";
}

// The transfers keep the reader's row order. Each row has its time both as a number and as text,
// so scripts need not parse the text. The unread tail count is not part of this document.
std::string statsJson(const std::string& period, const std::string& logPath,
                      const StatisticsReader& reader) {
  const ServerStats& stats = reader.stats();
  JsonWriter json;
  json.beginObject()
      .member("period", period)
      .member("transferLog", logPath)
      .member("connections", stats.connections)
      .member("logins", stats.logins)
      .member("failedLogins", stats.failedLogins)
      .member("bytesDownloaded", stats.bytesDownloaded)
      .member("filesSent", stats.filesSent)
      .member("bytesUploaded", stats.bytesUploaded)
      .member("filesReceived", stats.filesReceived)
      .key("transfers")
      .beginArray();
  for (const TransferRow& row : reader.rows()) {
    json.beginObject()
        .member("direction",
                row.direction == TransferRow::Direction::kDownload ? "download" : "upload")
        .member("user", row.userName)
        .member("file", row.fileName)
        .member("bytes", row.bytes)
        .member("time", static_cast<std::int64_t>(row.time))
        .member("timeText", row.timeText)
        .endObject();
  }
  return json.endArray().endObject().text();
}

int showStats(CliSession& session, const CommandArgs& args) {
  // With no operand, the period is "all".
  const std::string periodText = args.operands.empty() ? "all" : args.operands[0];
  // The period is checked before the session is opened, so a mistyped period opens nothing.
  const std::optional<int> period = periodNamed(periodText);
  if (!period) {
    reportError(session, "unknown period '" + periodText + "'; give all, today, week or month");
    return kExitUsage;
  }
  if (!session.open(false)) {
    return kExitFailed;
  }
  StatisticsReader reader;
  Store& store = session.core().store();
  // Only the file store has a transfer log whose size can be compared with how far the reader got.
  const bool files = store.kind() == "files";
  // The file store's records are its transfer log, read up to its end as it is now: what
  // is left after the last whole record is shown apart.
  const std::string logPath = session.settings().GetString(kSettingBinLogPath);
  // The current time anchors the period, so "today" and "week" are counted up to the moment of the
  // call.
  reader.refresh(recordsOf(store), *period, std::time(nullptr));
  const std::uint64_t size = files && !logPath.empty() ? fileSize(logPath) : 0;
  // For example, a 1000-byte log read to offset 960 leaves 40 bytes unread. A log no longer than
  // the offset, or a non-file store (size 0), gives 0.
  const std::uint64_t unread = size > reader.offset() ? size - reader.offset() : 0;
  const ServerStats& stats = reader.stats();
  if (args.has("json")) {
    session.out() << statsJson(periodText, session.settings().GetString(kSettingBinLogPath),
                               reader);
    return kExitOk;
  }
  std::ostream& out = session.out();
  printFigure(out, "Period", periodText);
  printFigure(out, "Transfer log", session.settings().GetString(kSettingBinLogPath));
  printFigure(out, "Connections", std::to_string(stats.connections));
  printFigure(out, "Successful logins", std::to_string(stats.logins));
  printFigure(out, "Failed logins", std::to_string(stats.failedLogins));
  printFigure(out, "Downloaded", sizeText(stats.bytesDownloaded));
  printFigure(out, "Files sent", std::to_string(stats.filesSent));
  printFigure(out, "Uploaded", sizeText(stats.bytesUploaded));
  printFigure(out, "Files received", std::to_string(stats.filesReceived));
  if (unread > 0) {
    // A record still being written, or a torn tail that the server's next start cuts off.
    printFigure(out, "Not a whole record",
                std::to_string(unread) + " bytes at the end of the log, not counted");
  }
  // An empty period prints "none" on the heading line itself.
  out << "Transfers (newest first):" << (reader.rows().empty() ? " none" : "") << "\n";
  for (const TransferRow& row : reader.rows()) {
    // "upload" carries two extra spaces so that both directions take eight columns and the names
    // line up.
    out << "  " << (row.direction == TransferRow::Direction::kDownload ? "download" : "upload  ")
        << "  " << row.userName << "  " << row.fileName << "  " << row.sizeText << "  "
        << row.timeText << "\n";
  }
  return kExitOk;
}

// Takes zero or one operand; the one operand is the period.
constexpr CliCommand kStatsCommands[] = {
    {"stats", "", "[all|today|week|month] [--json]",
     "Print the statistics of a period (default all; the week runs from Sunday to today): "
     "connections, logins, failed logins, bytes and files sent and received, then every "
     "transfer of the period, newest first.",
     0, 1, "json", false, showStats},
};

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const CliCommand> statsCommands() {
  return kStatsCommands;
}

}  // namespace vemo::admin
