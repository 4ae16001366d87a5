// Command-line splitting for vemo-admin: the table is data, this walks it.
#include "cli_args.h"

#include <sstream>

namespace vemo::admin {
namespace {

// The option's entry in the command's option list: "name=" (takes a value) or "name" (a flag).
std::optional<bool> optionTakesValue(const CliCommand& command, const std::string& name) {
  // Entries are split on whitespace. "port=" matches the name "port" and gives true, "json" gives
  // false, and a name not listed gives nullopt.
  std::istringstream list(command.options);
  std::string entry;
  while (list >> entry) {
    const bool takesValue = !entry.empty() && entry.back() == '=';
    if (takesValue) {
      entry.pop_back();
    }
    if (entry == name) {
      return takesValue;
    }
  }
  return std::nullopt;
}

// An empty verb means the family alone is the command, as in "check"; otherwise both words are
// shown, as in "ban add".
std::string commandName(const CliCommand& command) {
  return *command.verb == '\0' ? std::string(command.family)
                               : std::string(command.family) + " " + command.verb;
}

// words must not be empty. Rows are tried in table order, and the first row whose family matches,
// with an empty verb or with words[1] equal to its verb, wins; used tells how many words it took.
const CliCommand* findSpec(std::span<const CliCommand> table, const std::vector<std::string>& words,
                           std::size_t& used, std::string& error) {
  bool familyKnown = false;
  std::string verbs;
  for (const CliCommand& command : table) {
    if (words[0] != command.family) {
      continue;
    }
    familyKnown = true;
    if (*command.verb == '\0') {
      used = 1;
      return &command;
    }
    if (words.size() > 1 && words[1] == command.verb) {
      used = 2;
      return &command;
    }
    // A row with a matching family but another verb only adds that verb to the comma list used in
    // the error.
    verbs += verbs.empty() ? "" : ", ";
    verbs += command.verb;
  }
  // Three errors: an unknown family, a family with no second word, and a second word that is not
  // one of the family's verbs.
  if (!familyKnown) {
    error = "unknown command '" + words[0] + "' (see vemo-admin --help)";
  } else if (words.size() < 2) {
    error = "'" + words[0] + "' needs one of: " + verbs;
  } else {
    error = "unknown command '" + words[0] + " " + words[1] + "'; '" + words[0] +
            "' takes one of: " + verbs;
  }
  return nullptr;
}

}  // namespace

// A "--" ends the search, so a "--help" after it is an operand; "help" counts only as the first
// word.
bool asksForHelp(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") {
      return false;
    }
    if (word == "--help" || word == "-h") {
      return true;
    }
  }
  return !words.empty() && words[0] == "help";
}

std::optional<ParsedCommand> parseArguments(std::span<const CliCommand> table,
                                            const std::vector<std::string>& words,
                                            std::string& error) {
  // findSpec reads words[0], so an empty line has to be caught here.
  if (words.empty()) {
    error = "no command given (see vemo-admin --help)";
    return std::nullopt;
  }
  std::size_t used = 0;
  ParsedCommand parsed;
  parsed.command = findSpec(table, words, used, error);
  if (parsed.command == nullptr) {
    return std::nullopt;
  }
  const CliCommand& command = *parsed.command;
  const std::string name = commandName(command);
  bool optionsEnded = false;
  for (std::size_t i = used; i < words.size(); ++i) {
    std::string word = words[i];
    // A one-letter option the command takes (log tail -f); any other "-x" is an operand.
    if (!optionsEnded && word.size() == 2 && word[0] == '-' && word[1] != '-' &&
        optionTakesValue(command, word.substr(1))) {
      // A command whose option list holds "f" turns "-f" into "--f", which the long-option branch
      // below handles; an unlisted "-x" stays an operand.
      word = "-" + word;
    }
    // A word that does not start with "--" and have at least three characters is an operand, and
    // so is every word after the first "--"; that first "--" is dropped.
    if (optionsEnded || word.size() < 3 || word.compare(0, 2, "--") != 0) {
      if (word == "--" && !optionsEnded) {
        optionsEnded = true;
        continue;
      }
      parsed.args.operands.push_back(word);
      continue;
    }
    // "--port=21" splits into the option "port" and the value "21"; without "=" the whole rest of
    // the word is the name.
    const std::size_t equals = word.find('=');
    const std::string option =
        word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const std::optional<bool> takesValue = optionTakesValue(command, option);
    if (!takesValue) {
      error = "'" + name + "' has no option --" + option;
      return std::nullopt;
    }
    // Options live in a map, so a second use is refused rather than silently overwriting the
    // first.
    if (parsed.args.has(option)) {
      error = "option --" + option + " is given twice";
      return std::nullopt;
    }
    std::string value;
    if (!*takesValue) {
      if (equals != std::string::npos) {
        error = "option --" + option + " takes no value";
        return std::nullopt;
      }
    } else if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      // The value may also be the next word, which i skips past, so "--port 21" equals
      // "--port=21"; that next word is taken even when it starts with "--".
      value = words[++i];
    } else {
      error = "option --" + option + " needs a value";
      return std::nullopt;
    }
    parsed.args.options.emplace(option, value);
  }
  const std::size_t count = parsed.args.operands.size();
  // For example, "ban add" with no IP gives count 0, below 1, so the error reads "'ban add'
  // expects IP (arguments missing)".
  if (count < command.minOperands || count > command.maxOperands) {
    error = "'" + name + "' expects " + command.synopsis +
            (count > command.maxOperands ? " (too many arguments)" : " (arguments missing)");
    return std::nullopt;
  }
  return parsed;
}

}  // namespace vemo::admin
