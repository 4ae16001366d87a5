// Machine listings (MLSD, MLST) as RFC 3659 writes them: the facts of one entry (type,
// size, modify, perm, unique) in a fixed order, the facts a client selected with
// OPTS MLST, and the UTC times of MDTM and MFMT. Pure functions over what the file
// system and the account's rights said, so they can be tried without a session.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace vemo {

// The facts, as bits of a selection.
inline constexpr std::uint32_t kFactType = 0x01;
inline constexpr std::uint32_t kFactSize = 0x02;
inline constexpr std::uint32_t kFactModify = 0x04;
inline constexpr std::uint32_t kFactPerm = 0x08;
inline constexpr std::uint32_t kFactUnique = 0x10;
inline constexpr std::uint32_t kAllFacts = 0x1F;

// Every fact the server knows, each followed by "*" when selected, as FEAT names them
// after "MLST ": "type*;size*;modify*;perm*;unique*;".
std::string factsFeatureText(std::uint32_t selected);
// The facts named in an OPTS MLST argument ("type;size;"), in any case; names the server
// does not know are passed over.
std::uint32_t parseFactSelection(std::string_view text);
// The selected names as OPTS MLST confirms them: "type;size;".
std::string selectedFactsText(std::uint32_t selected);

// What an entry is in a listing: a file, a folder, or the folder being listed itself.
enum class MachineEntryType { kFile, kFolder, kListedFolder };

struct MachineEntry {
  std::string name;  // as the line shows it: a name in a folder, a whole path for MLST
  MachineEntryType type = MachineEntryType::kFile;
  // What the file system said; the virtual root has no local folder and so no size,
  // time or identity.
  std::optional<PathInfo> info;
  // The account's permission bits for the entry's own local path.
  std::uint32_t rights = 0;
};

// The perm fact for an entry with `rights`: for a file, of "adfrw" the commands the
// account may use on it; for a folder, of "cdeflmp".
std::string permFact(MachineEntryType type, std::uint32_t rights);

// "type=file;size=5;modify=20240101120000;perm=adfrw;unique=801U1c4; name": the selected
// facts in that order, a blank and the name; no line end. A folder has no size fact, an
// entry without file-system information only its type and perm.
std::string machineLine(const MachineEntry& entry, std::uint32_t selected);

// A time as MLSD, MDTM and MFMT write it: YYYYMMDDHHMMSS in UTC.
std::string machineTime(std::time_t time);
// Reads a time written that way; fractions of a second (".sss") are allowed and
// dropped. Empty for anything else, a date that does not exist among it.
std::optional<std::time_t> parseMachineTime(std::string_view text);

}  // namespace vemo
