// The facts of machine listings: each right as a perm letter, whole lines for files,
// folders and the virtual root, the fact selection of OPTS MLST, and UTC times read and
// written for MDTM and MFMT.
#include "ftp/machine_listing.h"

#include <gtest/gtest.h>

#include "accounts/account.h"

namespace vemo {
namespace {

// Each right maps to perm letters only when the set of rights the command needs is all there; the
// letters come out in alphabetical order.
TEST(MachineListingTest, PermLettersFollowTheRightsTheCommandsDemand) {
  // Every bit of the low byte; the table expects each letter of the type for it.
  constexpr std::uint32_t kAllBits = 0xFF;
  struct Case {
    MachineEntryType type;
    std::uint32_t rights;
    const char* perm;
  };
  // A file with write alone gets no letter, and append also needs write and delete. Read with
  // delete gives f as well as d. A folder always gets e; kDirRemove gives d, f and p, while
  // kFileDelete gives only p.
  const Case cases[] = {
      {MachineEntryType::kFile, 0, ""},
      {MachineEntryType::kFile, kFileRead, "r"},
      {MachineEntryType::kFile, kFileWrite, ""},  // replacing a file takes FileDelete too
      {MachineEntryType::kFile, kFileWrite | kFileDelete, "dw"},
      {MachineEntryType::kFile, kFileRead | kFileDelete, "dfr"},
      {MachineEntryType::kFile, kFileWrite | kFileAppend, ""},
      {MachineEntryType::kFile, kFileWrite | kFileAppend | kFileDelete, "adw"},
      {MachineEntryType::kFile, kAllBits, "adfrw"},
      {MachineEntryType::kFolder, 0, "e"},
      {MachineEntryType::kFolder, kDirList, "el"},
      {MachineEntryType::kFolder, kFileWrite, "ce"},
      {MachineEntryType::kFolder, kDirCreate, "em"},
      {MachineEntryType::kFolder, kDirRemove, "defp"},
      {MachineEntryType::kFolder, kFileDelete, "ep"},
      {MachineEntryType::kFolder, kAllBits, "cdeflmp"},
      {MachineEntryType::kListedFolder, kDirList | kDirCreate, "elm"},
  };
  for (const Case& c : cases) {
    // The type is cast to int so the failure message can print it.
    EXPECT_EQ(permFact(c.type, c.rights), c.perm) << static_cast<int>(c.type) << " " << c.rights;
  }
}

// The folder copies the file's time and ids; its size of 4096 never shows, because folder lines
// carry no size fact.
TEST(MachineListingTest, LinesCarryTheSelectedFactsInOrder) {
  PathInfo file;
  file.kind = PathKind::File;
  file.size = 5;
  file.modified = 1700000000;  // 2023-11-14 22:13:20 UTC
  file.device = 0x801;
  file.inode = 0x1c4;
  PathInfo folder = file;
  folder.kind = PathKind::Folder;
  folder.size = 4096;
  struct Case {
    MachineEntry entry;
    std::uint32_t facts;
    const char* line;
  };
  // Facts keep the fixed order type, size, modify, perm, unique, whatever the selection, and each
  // ends in ';'. One space then separates the name, which is written unchanged, blanks and
  // semicolons included. unique is the device in hex, 'U', then the inode in hex. With no facts
  // the line is a space and the name.
  const Case cases[] = {
      {{"a.txt", MachineEntryType::kFile, file, kFileRead},
       kAllFacts,
       "type=file;size=5;modify=20231114221320;perm=r;unique=801U1c4; a.txt"},
      {{"sub", MachineEntryType::kFolder, folder, kDirList},
       kAllFacts,
       "type=dir;modify=20231114221320;perm=el;unique=801U1c4; sub"},
      {{".", MachineEntryType::kListedFolder, folder, kDirList},
       kFactType | kFactPerm,
       "type=cdir;perm=el; ."},
      {{"name with  blanks;x=y", MachineEntryType::kFile, file, 0},
       kFactSize,
       "size=5; name with  blanks;x=y"},
      {{"none", MachineEntryType::kFile, file, 0}, 0, " none"},
      // The virtual root has no local folder: type and perm only.
      {{"/", MachineEntryType::kFolder, std::nullopt, kDirList}, kAllFacts, "type=dir;perm=el; /"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(machineLine(c.entry, c.facts), c.line);
  }
}

// The selection becomes bits. The confirmation lists the chosen facts in the fixed order, not the
// argument's order. The feature text lists every fact and marks the chosen ones with '*'.
TEST(MachineListingTest, FactSelectionReadsNamesInAnyCaseAndSkipsUnknownOnes) {
  struct Case {
    const char* argument;
    std::uint32_t selected;
    const char* confirmed;
    const char* feature;
  };
  // Empty items, unknown facts and partial names such as "siz" are skipped, so they select
  // nothing.
  const Case cases[] = {
      {"", 0, "", "type;size;modify;perm;unique;"},
      {"type;", kFactType, "type;", "type*;size;modify;perm;unique;"},
      {"SIZE;Modify", kFactSize | kFactModify, "size;modify;", "type;size*;modify*;perm;unique;"},
      {"unique;media-type;;perm;", kFactUnique | kFactPerm, "perm;unique;",
       "type;size;modify;perm*;unique*;"},
      {"types;siz;", 0, "", "type;size;modify;perm;unique;"},
      {"type;size;modify;perm;unique;", kAllFacts, "type;size;modify;perm;unique;",
       "type*;size*;modify*;perm*;unique*;"},
  };
  for (const Case& c : cases) {
    const std::uint32_t selected = parseFactSelection(c.argument);
    EXPECT_EQ(selected, c.selected) << c.argument;
    EXPECT_EQ(selectedFactsText(selected), c.confirmed) << c.argument;
    EXPECT_EQ(factsFeatureText(selected), c.feature) << c.argument;
  }
}

// Exactly 14 digits are read, optionally followed by a fraction of 1 to 9 digits that is dropped.
// Real calendar dates are checked, and times before 1970 come out negative.
TEST(MachineListingTest, TimesAreUtcAndOnlyRealDatesAreRead) {
  struct Case {
    const char* text;
    std::optional<std::time_t> time;
  };
  const Case cases[] = {
      {"19700101000000", 0},
      {"20231114221320", 1700000000},
      {"20231114221320.5", 1700000000},
      {"20231114221320.123456789", 1700000000},
      {"20000229120000", 951825600},  // a leap day
      {"21000101000000", 4102444800},
      {"19691231235959", -1},
      {"20231114221360", 1700000040},  // a leap second, as RFC 3659 allows
      {"20230229120000", std::nullopt},
      {"21000229000000", std::nullopt},  // 2100 is no leap year
      {"20231131000000", std::nullopt},
      {"20231301000000", std::nullopt},
      {"20231100000000", std::nullopt},
      {"20231114241320", std::nullopt},
      {"20231114226020", std::nullopt},
      {"2023111422132", std::nullopt},
      {"202311142213200", std::nullopt},
      {"20231114221320.", std::nullopt},
      {"20231114221320.1234567890", std::nullopt},
      {"20231114221320Z", std::nullopt},
      {"2023-11-14 22:13", std::nullopt},
      {"+0231114221320", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseMachineTime(c.text), c.time) << c.text;
  }
  // Times are written without a fraction; the last check reads back what was written.
  EXPECT_EQ(machineTime(1700000000), "20231114221320");
  EXPECT_EQ(machineTime(0), "19700101000000");
  EXPECT_EQ(machineTime(4102444799), "20991231235959");
  EXPECT_EQ(*parseMachineTime(machineTime(1234567890)), 1234567890);
}

}  // namespace
}  // namespace vemo
