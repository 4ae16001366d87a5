// FEAT, OPTS and CLNT.
#include "ftp/feature_commands.h"

#include <string_view>

#include "ftp/ftp_session.h"
#include "ftp/machine_listing.h"

namespace vemo {
namespace {

// Every extension the server supports, as FEAT lists it, one line each. A command family
// that is added to the server adds its line here (and nowhere else).
constexpr std::string_view kFeatures[] = {
    "AUTH TLS",     //
    "EPRT",         //
    "EPSV",         //
    "MDTM",         //
    "MFMT",         //
    "MLST",         // followed by its facts, see featureLines
    "PBSZ",         //
    "PROT",         //
    "REST STREAM",  //
    "SIZE",         //
    "TVFS",         //
    "UTF8",         //
};

constexpr std::string_view kMlstFeature = "MLST";

std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

}  // namespace

std::vector<std::string> featureLines(std::uint32_t selectedFacts) {
  std::vector<std::string> lines;
  for (const std::string_view feature : kFeatures) {
    std::string line(feature);
    if (feature == kMlstFeature) {
      line += ' ';
      line += factsFeatureText(selectedFacts);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

FtpReply featureReply(std::uint32_t selectedFacts) {
  FtpReply reply(kReplySystemStatus, "Features:");
  reply.bareInnerLines = true;
  for (std::string& line : featureLines(selectedFacts)) {
    reply.addLine(' ' + line);
  }
  reply.addLine("End");
  return reply;
}

std::optional<FtpReply> handleFeat(FtpSession& /*session*/, SessionState& state,
                                   const std::string&) {
  return featureReply(state.mlstFacts);
}

std::optional<FtpReply> handleOpts(FtpSession& /*session*/, SessionState& state,
                                   const std::string& argument) {
  const std::size_t blank = argument.find(' ');
  const std::string option = upperCase(argument.substr(0, blank));
  std::string_view value;
  if (blank != std::string::npos) {
    value = std::string_view(argument).substr(blank + 1);
  }
  if (option == "UTF8") {
    // Paths are bytes and go out as they are: names stored in UTF-8 reach the client as
    // UTF-8 whatever it asks for, so ON is all there is.
    if (upperCase(value) == "ON") {
      return FtpReply(kReplyOk, "UTF8 mode is on.");
    }
    return FtpReply(kReplyBadArgument, "UTF8 mode cannot be turned off.");
  }
  if (option == "MLST") {
    state.mlstFacts = parseFactSelection(value);
    const std::string facts = selectedFactsText(state.mlstFacts);
    return FtpReply(kReplyOk, facts.empty() ? "MLST OPTS" : "MLST OPTS " + facts);
  }
  return FtpReply(kReplyBadArgument, "Option not understood.");
}

std::optional<FtpReply> handleClnt(FtpSession&, SessionState&, const std::string&) {
  return FtpReply(kReplyOk, "Noted.");
}

}  // namespace vemo
