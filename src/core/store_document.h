// The store as one JSON document, for backups and for moving between stores: every account
// (name, the stored password text, limits, ratio, totals, folders with rights by name),
// the blacklist, and the settings that shape what is stored. Reading checks every field
// with the same checks as any other administrator's input and names the line and the
// field of the first one at fault.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/settings_store.h"
#include "store/store.h"

namespace vemo {

// The document's format version, written as "vemoStore".
inline constexpr int kStoreDocumentVersion = 1;

// The settings that shape the stored data and travel with it (those the store holds).
std::vector<Setting> storeShapingSettings(SettingsStore& settings);

// The document, indented, ending in a line end.
std::string storeDocument(const StoreContents& contents, const std::vector<Setting>& settings);

struct StoreDocument {
  StoreContents contents;
  std::vector<Setting> settings;
};

// Reads a document; nothing, with `error` ("line N: FIELD: what is wrong"), when it is not
// one or any field is not what a store can hold.
std::optional<StoreDocument> parseStoreDocument(const std::string& text, std::string& error);

}  // namespace vemo
