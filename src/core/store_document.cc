// The store's JSON document: written with nlohmann::json, read through its SAX parser so
// that every value keeps the line it stood on for the messages.
#include "core/store_document.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "accounts/address_rules.h"
#include "core/admin_change.h"
#include "core/folder_rights.h"

namespace vemo {
namespace {

using Json = nlohmann::json;

// Settings whose values decide what the stored text means: how passwords are kept.
constexpr const char* kShapingSettings[] = {"ReversiblePasswords"};

// A character iterator that tells how far the parser has read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Every copy of the iterator writes to the one counter `furthest` points at, so the count
  // survives the copies the parser makes. Both ends need `setStart` before parsing, because each
  // step measures from that start.
  CountingIterator(const char* at, std::size_t* furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  // After each step the shared counter keeps the largest offset reached, so it ends up as the
  // number of characters the parser has taken. Reading "{\n" leaves it at 2.
  CountingIterator& operator++() {
    ++at_;
    *furthest_ = std::max(*furthest_, static_cast<std::size_t>(at_ - start()));
    return *this;
  }
  // Only the position is compared, so the end iterator matches once the read pointer reaches the
  // end of the text.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }
  void setStart(const char* start) { start_ = start; }

 private:
  const char* start() const { return start_; }
  const char* at_;
  std::size_t* furthest_;
  const char* start_ = nullptr;
};

// Builds the value and notes the line of every value by its path ("accounts[1].name").
class LineNotingParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  // The base builds the value into `result`. It is built without exceptions, so a syntax error
  // shows up as a false return and `is_errored()`. `furthest` is the counter the iterators update,
  // read each time a line is needed.
  LineNotingParser(Json& result, const std::string& text, const std::size_t& furthest)
      : json_sax_dom_parser(result, false), text_(text), furthest_(furthest) {}

  // Each value callback notes the value's path and line before the base stores it. `note` always
  // returns true, so the `&&` only passes control on.
  bool null() { return note() && json_sax_dom_parser::null(); }
  bool boolean(bool value) { return note() && json_sax_dom_parser::boolean(value); }
  bool number_integer(number_integer_t value) {
    return note() && json_sax_dom_parser::number_integer(value);
  }
  bool number_unsigned(number_unsigned_t value) {
    return note() && json_sax_dom_parser::number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& raw) {
    return note() && json_sax_dom_parser::number_float(value, raw);
  }
  bool string(string_t& value) { return note() && json_sax_dom_parser::string(value); }
  bool binary(binary_t& value) { return note() && json_sax_dom_parser::binary(value); }
  // The path is taken before `note`, because `note` advances the enclosing array's index. The
  // first object in "accounts" is therefore named "accounts[0]", and that name becomes the frame's
  // own path for its members.
  bool start_object(std::size_t size) {
    std::string at = path();
    note();
    frames_.push_back({std::move(at), false, 0, {}});
    return json_sax_dom_parser::start_object(size);
  }
  // The key is kept on the top frame so that the next value's path ends with it. Key "name" inside
  // frame "accounts[1]" gives "accounts[1].name".
  bool key(string_t& name) {
    frames_.back().key = name;
    return json_sax_dom_parser::key(name);
  }
  // Closing only drops the frame; the parent's index was already advanced when the object opened.
  bool end_object() {
    frames_.pop_back();
    return json_sax_dom_parser::end_object();
  }
  // Same order as for objects: the array's own path is fixed before `note` counts it as an element
  // of its parent.
  bool start_array(std::size_t size) {
    std::string at = path();
    note();
    frames_.push_back({std::move(at), true, 0, {}});
    return json_sax_dom_parser::start_array(size);
  }
  bool end_array() {
    frames_.pop_back();
    return json_sax_dom_parser::end_array();
  }

  const std::map<std::string, std::size_t>& lines() const { return lines_; }
  // The line of the character the parser read last.
  std::size_t currentLine() const {
    const std::size_t last = furthest_ == 0 ? 0 : furthest_ - 1;
    return 1 + static_cast<std::size_t>(std::count(
                   text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(last), '\n'));
  }

 private:
  // One frame per open object or array. `path` is the container's own path, `index` is how many
  // elements an array has seen so far, and `key` is the object's latest key.
  struct Frame {
    std::string path;
    bool array;
    std::size_t index;
    std::string key;
  };
  // The path of the value about to be read.
  std::string path() const {
    if (frames_.empty()) {
      return "";
    }
    const Frame& frame = frames_.back();
    if (frame.array) {
      return frame.path + "[" + std::to_string(frame.index) + "]";
    }
    return frame.path.empty() ? frame.key : frame.path + "." + frame.key;
  }
  // `emplace` never overwrites, so a path seen twice, such as a repeated key, keeps the line of
  // its first occurrence. The index goes up after recording so the next element gets the next
  // number.
  bool note() {
    lines_.emplace(path(), currentLine());
    if (!frames_.empty() && frames_.back().array) {
      ++frames_.back().index;
    }
    return true;
  }

  // Both are references: the text and the counter must outlive the parser, which
  // `parseStoreDocument` ensures by keeping them on its own stack.
  const std::string& text_;
  const std::size_t& furthest_;
  std::vector<Frame> frames_;
  std::map<std::string, std::size_t> lines_;
};

// A field that is not what the store can hold.
struct Fault {
  std::string path;
  std::string what;
};

class Reader {
 public:
  explicit Reader(const std::map<std::string, std::size_t>& lines) : lines_(lines) {}

  std::string message(const Fault& fault) const {
    const auto line = lines_.find(fault.path);
    return "line " + std::to_string(line == lines_.end() ? 1 : line->second) + ": " +
           (fault.path.empty() ? std::string("the document") : fault.path) + ": " + fault.what;
  }

 private:
  const std::map<std::string, std::size_t>& lines_;
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw Fault{path, what};
}

// The default JSON object keeps its keys sorted, so the first unknown key in key order is the one
// reported.
void onlyKnownKeys(const Json& object, const std::string& path,
                   std::initializer_list<const char*> known) {
  for (const auto& [name, value] : object.items()) {
    const std::string& key = name;  // clang 14 lets no lambda capture a structured binding
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
      fail(path.empty() ? name : path + "." + name, "not a field of the document");
    }
  }
}

// A missing field is blamed on the parent's path, so its line is where the enclosing object
// starts. For integers both signed and unsigned values pass, while 5.0 is refused.
const Json& member(const Json& object, const std::string& path, const char* name,
                   Json::value_t type, const char* typeName) {
  const std::string at = path.empty() ? std::string(name) : path + "." + name;
  const auto found = object.find(name);
  if (found == object.end()) {
    fail(path, std::string("\"") + name + "\" is missing");
  }
  const bool numeric = type == Json::value_t::number_integer;
  if (numeric ? !found->is_number_integer() : found->type() != type) {
    fail(at, std::string("must be ") + typeName);
  }
  return *found;
}

std::string text(const Json& object, const std::string& path, const char* name) {
  return member(object, path, name, Json::value_t::string, "a string").get<std::string>();
}

// The library holds non-negative literals as unsigned, so those are checked against 0x7FFFFFFF and
// negative ones against the int32 range. 2147483648 fails, while -2147483648 passes.
std::int32_t int32(const Json& object, const std::string& path, const char* name,
                   std::int32_t fallback) {
  if (!object.contains(name)) {
    return fallback;
  }
  const Json& value = member(object, path, name, Json::value_t::number_integer, "a whole number");
  if (value.is_number_unsigned()
          ? value.get<std::uint64_t>() > 0x7FFFFFFFu
          : value.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
                value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
    fail(path + "." + name, "out of range");
  }
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

// An absent field counts as 0. Only negative literals are stored as signed integers, so the
// unsigned test refuses exactly those.
std::uint64_t total(const Json& object, const std::string& path, const char* name) {
  if (!object.contains(name)) {
    return 0;
  }
  const Json& value = member(object, path, name, Json::value_t::number_integer, "a whole number");
  if (!value.is_number_unsigned()) {
    fail(path + "." + name, "must not be negative");
  }
  return value.get<std::uint64_t>();
}

// The order of the checks decides which fault is reported: unknown keys first, then the name, the
// number fields, the address lists, each folder, and last the folders taken together.
Account readAccount(const Json& entry, const std::string& path) {
  if (!entry.is_object()) {
    fail(path, "must be an object");
  }
  onlyKnownKeys(entry, path,
                {"name", "password", "ratio", "maxLogins", "maxLoginsPerIp", "timeoutSeconds",
                 "maxUploadKBps", "maxDownloadKBps", "downloaded", "uploaded", "folders",
                 "allowedAddresses", "deniedAddresses"});
  Account account(text(entry, path, "name"));
  if (const std::optional<std::string> problem = checkAccountName(account.name)) {
    fail(path + ".name", *problem);
  }
  account.password = entry.contains("password") ? text(entry, path, "password") : "";
  account.ratio = int32(entry, path, "ratio", 0);
  account.maxLogins = int32(entry, path, "maxLogins", 0);
  account.maxLoginsPerIp = int32(entry, path, "maxLoginsPerIp", 0);
  account.timeoutSeconds = int32(entry, path, "timeoutSeconds", kDefaultTimeoutSeconds);
  account.maxUploadKBps = int32(entry, path, "maxUploadKBps", 0);
  account.maxDownloadKBps = int32(entry, path, "maxDownloadKBps", 0);
  account.setBytesDownloaded(total(entry, path, "downloaded"));
  account.setBytesUploaded(total(entry, path, "uploaded"));
  // Pairs of a key and a pointer to a member give both address lists the same reading. An absent
  // list becomes empty and still goes through `addressRulesProblem`.
  for (const auto& [name, field] : {std::pair{"allowedAddresses", &Account::allowedAddresses},
                                    std::pair{"deniedAddresses", &Account::deniedAddresses}}) {
    account.*field = entry.contains(name) ? text(entry, path, name) : "";
    if (const std::string problem = addressRulesProblem(account.*field); !problem.empty()) {
      fail(path + "." + name, problem);
    }
  }
  if (entry.contains("folders")) {
    const Json& folders = member(entry, path, "folders", Json::value_t::array, "an array");
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const std::string at = path + ".folders[" + std::to_string(i) + "]";
      const Json& folder = folders[i];
      if (!folder.is_object()) {
        fail(at, "must be an object");
      }
      onlyKnownKeys(folder, at, {"path", "rights", "quotaBytes", "quotaFiles"});
      AccountDirectory directory;
      directory.path = text(folder, at, "path");
      if (directory.path.empty() || directory.path[0] != '/') {
        fail(at + ".path", "must be an absolute path");
      }
      if (const std::optional<std::string> problem = checkFolderPath(directory.path)) {
        fail(at + ".path", *problem);
      }
      // Rights are applied to a start of 0, so the text alone decides the folder's permissions. On
      // failure, `error` holds the reason.
      std::string error;
      const std::optional<std::uint32_t> rights =
          applyRightsText(text(folder, at, "rights"), 0, error);
      if (!rights) {
        fail(at + ".rights", error);
      }
      directory.permissions = *rights;
      directory.quotaBytes = total(folder, at, "quotaBytes");
      directory.quotaFiles = total(folder, at, "quotaFiles");
      account.directories.push_back(std::move(directory));
    }
  }
  // This runs even without a "folders" field, on an empty list.
  if (const std::optional<std::string> problem = checkFolders(account)) {
    fail(path + ".folders", *problem);
  }
  return account;
}

// "vemoStore" and "accounts" are required, while "settings" and "bans" may be left out. The whole
// document is checked before anything is returned, so the caller gets either all of it or only the
// first fault.
StoreDocument readDocument(const Json& root) {
  if (!root.is_object()) {
    fail("", "must be a JSON object");
  }
  onlyKnownKeys(root, "", {"vemoStore", "settings", "accounts", "bans"});
  const Json& version =
      member(root, "", "vemoStore", Json::value_t::number_integer, "a whole number");
  // The version is compared as a JSON number, so 1 written without a sign matches, and any other
  // number, 2 for example, is refused.
  if (version != kStoreDocumentVersion) {
    fail("vemoStore", "this server reads version " + std::to_string(kStoreDocumentVersion));
  }
  StoreDocument document;
  const Json& accounts = member(root, "", "accounts", Json::value_t::array, "an array");
  // Names are compared exactly as bytes, so "Bob" and "bob" count as two users.
  std::set<std::string> names;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const std::string at = "accounts[" + std::to_string(i) + "]";
    Account account = readAccount(accounts[i], at);
    if (!names.insert(account.name).second) {
      fail(at + ".name", "a second user \"" + account.name + "\"");
    }
    document.contents.accounts.push_back(std::move(account));
  }
  if (root.contains("bans")) {
    const Json& bans = member(root, "", "bans", Json::value_t::array, "an array");
    for (std::size_t i = 0; i < bans.size(); ++i) {
      const std::string at = "bans[" + std::to_string(i) + "]";
      if (!bans[i].is_string()) {
        fail(at, "must be a string");
      }
      const std::string ip = bans[i].get<std::string>();
      if (const std::optional<std::string> problem = checkBanAddress(ip)) {
        fail(at, *problem);
      }
      // Each ban is kept in the form `clientAddressText` gives, or as written when it gives none.
      // Entries that match once rewritten are dropped without a fault, and the first order is
      // kept.
      const std::string form = clientAddressText(ip).value_or(ip);
      if (std::find(document.contents.bans.begin(), document.contents.bans.end(), form) ==
          document.contents.bans.end()) {
        document.contents.bans.push_back(form);
      }
    }
  }
  if (root.contains("settings")) {
    const Json& settings = member(root, "", "settings", Json::value_t::object, "an object");
    for (const auto& [name, value] : settings.items()) {
      const std::string at = "settings." + name;
      const std::string& key = name;  // clang 14 lets no lambda capture a structured binding
      if (std::none_of(std::begin(kShapingSettings), std::end(kShapingSettings),
                       [&](const char* known) { return key == known; })) {
        fail(at, "not a setting that travels with the store");
      }
      Setting record;
      record.name = name;
      record.persistent = true;
      if (value.is_boolean()) {
        record.kind = SettingKind::kBool;
        record.boolValue = value.get<bool>();
      } else if (value.is_number_integer()) {
        record.kind = SettingKind::kInt;
        // Read again through `int32` with the "settings" parent, for the range check and a fault
        // path matching the line map. The fallback is never used because the key is present.
        record.intValue = int32(settings, "settings", name.c_str(), 0);
      } else if (value.is_string()) {
        record.kind = SettingKind::kString;
        record.stringValue = value.get<std::string>();
      } else {
        fail(at, "must be true, false, a whole number or a string");
      }
      document.settings.push_back(std::move(record));
    }
  }
  return document;
}

}  // namespace

// Keeps the snapshot's order and takes only names listed in `kShapingSettings`.
std::vector<Setting> storeShapingSettings(SettingsStore& settings) {
  std::vector<Setting> shaping;
  for (const Setting& record : settings.Snapshot()) {
    if (std::any_of(std::begin(kShapingSettings), std::end(kShapingSettings),
                    [&](const char* name) { return record.name == name; })) {
      shaping.push_back(record);
    }
  }
  return shaping;
}

// When dumped, the object writes its keys in sorted order, whatever order they were set in. A
// setting name given twice keeps its last value.
std::string storeDocument(const StoreContents& contents, const std::vector<Setting>& settings) {
  Json root = Json::object();
  root["vemoStore"] = kStoreDocumentVersion;
  Json shaping = Json::object();
  for (const Setting& record : settings) {
    switch (record.kind) {
      case SettingKind::kBool:
        shaping[record.name] = record.boolValue;
        break;
      case SettingKind::kInt:
        shaping[record.name] = record.intValue;
        break;
      case SettingKind::kString:
        shaping[record.name] = record.stringValue;
        break;
    }
  }
  root["settings"] = shaping;
  Json accounts = Json::array();
  for (const Account& account : contents.accounts) {
    Json entry = Json::object();
    entry["name"] = account.name;
    entry["password"] = account.password;
    entry["ratio"] = account.ratio;
    entry["maxLogins"] = account.maxLogins;
    entry["maxLoginsPerIp"] = account.maxLoginsPerIp;
    entry["timeoutSeconds"] = account.timeoutSeconds;
    entry["maxUploadKBps"] = account.maxUploadKBps;
    entry["maxDownloadKBps"] = account.maxDownloadKBps;
    entry["downloaded"] = account.bytesDownloaded();
    entry["uploaded"] = account.bytesUploaded();
    // Empty address lists are left out; reading treats an absent list as empty, so the account
    // reads back the same.
    if (!account.allowedAddresses.empty()) {
      entry["allowedAddresses"] = account.allowedAddresses;
    }
    if (!account.deniedAddresses.empty()) {
      entry["deniedAddresses"] = account.deniedAddresses;
    }
    Json folders = Json::array();
    for (const AccountDirectory& directory : account.directories) {
      Json folder = {{"path", directory.path}, {"rights", rightsText(directory.permissions)}};
      // Only a quota that is set: a document without any stays as earlier versions wrote it.
      if (directory.quotaBytes != 0) {
        folder["quotaBytes"] = directory.quotaBytes;
      }
      if (directory.quotaFiles != 0) {
        folder["quotaFiles"] = directory.quotaFiles;
      }
      folders.push_back(std::move(folder));
    }
    entry["folders"] = folders;
    accounts.push_back(entry);
  }
  root["accounts"] = accounts;
  root["bans"] = contents.bans;
  // Names and paths are bytes as received: what is not UTF-8 is replaced rather than lost
  // silently in a document that cannot be read back.
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Both iterators share `furthest` and measure from the text's start, so after any stop the
// parser's `currentLine` points at where reading ended.
std::optional<StoreDocument> parseStoreDocument(const std::string& text, std::string& error) {
  Json root;
  std::size_t furthest = 0;
  LineNotingParser parser(root, text, furthest);
  CountingIterator first(text.data(), &furthest);
  CountingIterator last(text.data() + text.size(), &furthest);
  first.setStart(text.data());
  last.setStart(text.data());
  bool parsed = false;
  // A JSON exception while parsing is turned into an error naming the line reached so far.
  try {
    parsed = Json::sax_parse(first, last, &parser);
  } catch (const Json::exception& caught) {
    error = "line " + std::to_string(parser.currentLine()) + ": not JSON (" + caught.what() + ")";
    return std::nullopt;
  }
  // A false return or an error flag with no exception still means the text is not JSON.
  if (!parsed || parser.is_errored()) {
    error = "line " + std::to_string(parser.currentLine()) + ": not JSON";
    return std::nullopt;
  }
  try {
    return readDocument(root);
  } catch (const Fault& fault) {
    error = Reader(parser.lines()).message(fault);
  } catch (const Json::exception& caught) {
    error = std::string("line 1: the document: ") + caught.what();
  }
  return std::nullopt;
}

}  // namespace vemo
