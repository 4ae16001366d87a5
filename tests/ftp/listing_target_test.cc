// LIST and NLST arguments: option words before a path, wildcard names, and what a
// path names in an account's tree of real folders.
#include "ftp/listing_target.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// Leading words that begin with "-" come off as options, along with the blanks after them. The
// path is the rest of the line as written, inner and trailing blanks included. In these cases only
// the word "-la" sets showHidden; "-a", "-al" and "-lat" leave it false. A "-" word after the path
// stays in the path, so "./-la" reaches a name that begins with "-".
TEST(ListingArgumentTest, LeadingOptionWordsComeOffThePath) {
  struct Case {
    const char* argument;
    bool showHidden;
    const char* path;
  } cases[] = {
      {"", false, ""},
      {"-la", true, ""},
      {"-l", false, ""},
      {"-a", false, ""},
      {"-al", false, ""},
      {"-la   ", true, ""},
      {"-la docs", true, "docs"},
      {"-l -la\tdocs", true, "docs"},
      {"-lat docs", false, "docs"},
      {"-R /pub/docs", false, "/pub/docs"},
      {"docs", false, "docs"},
      {"my folder", false, "my folder"},  // the path is the rest of the line
      {"-la my  folder ", true, "my  folder "},
      {"docs -la", false, "docs -la"},
      {"./-la", false, "./-la"},  // how a name that begins with "-" is listed
  };
  for (const Case& c : cases) {
    const ListingRequest request = parseListingArgument(c.argument);
    // The argument is quoted so that an empty argument, or one ending in blanks, is visible in a
    // failure.
    EXPECT_EQ(request.showHidden, c.showHidden) << '"' << c.argument << '"';
    EXPECT_EQ(request.path, c.path) << '"' << c.argument << '"';
  }
}

// "*" matches any run of bytes, the empty run too, and "?" matches exactly one byte. The pattern
// must cover the whole name, case counts, and "[" and "]" are ordinary bytes. A name with a
// leading dot matches only a pattern that writes that dot, unless dotNames is true.
TEST(ListingArgumentTest, WildcardsMatchWholeNames) {
  // An all-"a" name of 200 bytes, which "*aaa*b" must fail to match because no "b" occurs in it.
  const std::string longName(200, 'a');
  struct Case {
    const char* pattern;
    const char* name;
    bool dotNames;
    bool matches;
  } cases[] = {
      {"*", "a.txt", false, true},
      {"*.txt", "a.txt", false, true},
      {"*.txt", "a.txt.gz", false, false},
      {"*.txt", ".txt", false, false},  // a leading dot needs a written dot
      {"*.txt", ".txt", true, true},
      {"*", ".profile", false, false},
      {"*", ".profile", true, true},
      {".*", ".profile", false, true},
      {".p?ofile", ".profile", false, true},
      {"?", "", false, false},
      {"*", "", false, true},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"a*b*c", "aXbYbZc", false, true},
      {"a*b*c", "aXbYbZ", false, false},
      {"**x", "yyx", false, true},
      {"A*", "a.txt", false, false},     // names are case-sensitive, as on disk
      {"[ab]*", "a.txt", false, false},  // brackets are plain bytes
      {"[ab]*", "[ab].txt", false, true},
      {"*aaa*b", longName.c_str(), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.name, c.dotNames), c.matches)
        << c.pattern << " / " << c.name << " / " << c.dotNames;
  }
  // Only "*" and "?" count as wildcards, so "[a]" is a plain name, as brackets match themselves.
  EXPECT_TRUE(hasWildcard("a*"));
  EXPECT_TRUE(hasWildcard("?"));
  EXPECT_FALSE(hasWildcard("[a]"));
}

// The account has two entries: the folder pub, reached as "/pub/", and the file single.txt, which
// shows in the root as a file. Each case traces the current folder and a path to a kind and three
// strings.
TEST(ListingArgumentTest, PathsNameRootFoldersFilesPatternsOrNothing) {
  test::TempDir dir;
  ASSERT_TRUE(createFolder(dir.file("pub")));
  ASSERT_TRUE(createFolder(dir.file("pub/docs")));
  ASSERT_TRUE(createFolder(dir.file("pub/my folder")));
  ASSERT_TRUE(writeWholeFile(dir.file("pub/docs/a.txt"), "a"));
  ASSERT_TRUE(writeWholeFile(dir.file("single.txt"), "s"));
  const std::vector<AccountDirectory> folders = {{dir.file("pub"), 0}, {dir.file("single.txt"), 0}};
  using Kind = ListingTargetKind;
  const std::string pub = dir.file("pub");
  struct Case {
    const char* current;
    const char* path;
    Kind kind;
    // Empty when nothing on disk is named. This holds for the root, root patterns, paths outside
    // every account folder, and patterns under a folder that is missing or is a file.
    std::string localPath;
    // The folder that holds the named entry, with its closing "/". A file in the root has none,
    // and neither does a path outside the account's folders.
    std::string parentPath;
    const char* pattern;
    const char* prefix;
  } cases[] = {
      {"/pub/", "docs", Kind::kFolder, pub + "/docs", "", "", ""},
      {"/pub/", "docs/", Kind::kFolder, pub + "/docs/", "", "", "docs/"},
      {"/", "/pub/docs", Kind::kFolder, pub + "/docs", "", "", "/pub/"},
      {"/pub/docs/", "..", Kind::kFolder, pub + "/", "", "", ""},
      {"/pub/", "my folder", Kind::kFolder, pub + "/my folder", "", "", ""},
      {"/pub/", "/", Kind::kRoot, "", "", "", "/"},
      {"/pub/", "..", Kind::kRoot, "", "", "", ""},
      // The folder of a file is named as from inside it, with its closing "/".
      {"/pub/docs/", "a.txt", Kind::kFile, pub + "/docs/a.txt", pub + "/docs/", "", ""},
      {"/", "pub/docs/a.txt", Kind::kFile, pub + "/docs/a.txt", pub + "/docs/", "", "pub/docs/"},
      {"/", "single.txt", Kind::kFile, dir.file("single.txt"), "", "", ""},
      {"/pub/", "docs/*.txt", Kind::kFolderPattern, pub + "/docs/", pub + "/docs/", "*.txt",
       "docs/"},
      {"/pub/docs/", "?.txt", Kind::kFolderPattern, pub + "/docs/", pub + "/docs/", "?.txt", ""},
      {"/pub/", "/p*", Kind::kRootPattern, "", "", "p*", "/"},
      {"/", "*", Kind::kRootPattern, "", "", "*", ""},
      {"/pub/", "nothing", Kind::kMissing, pub + "/nothing", pub + "/", "", ""},
      {"/pub/", "nothing/*", Kind::kMissing, "", pub + "/nothing/", "*", "nothing/"},
      {"/pub/", "docs/a.txt/*", Kind::kMissing, "", pub + "/docs/a.txt/", "*", "docs/a.txt/"},
      {"/pub/", "docs/a.txt/", Kind::kMissing, pub + "/docs/a.txt/", pub + "/docs/a.txt/", "",
       "docs/a.txt/"},
      {"/pub/", "/elsewhere", Kind::kMissing, "", "", "", "/"},
      {"/pub/", "/elsewhere/x", Kind::kMissing, "", "", "", "/elsewhere/"},
      {"/pub/", "*/a.txt", Kind::kMissing, pub + "/*/a.txt", pub + "/*/", "", "*/"},
  };
  for (const Case& c : cases) {
    const ListingTarget target = findListingTarget(folders, c.current, c.path);
    // Each failure names the current folder and the path that led to it.
    const std::string what = std::string(c.current) + " + " + c.path;
    EXPECT_EQ(target.kind, c.kind) << what;
    EXPECT_EQ(target.localPath, c.localPath) << what;
    EXPECT_EQ(target.parentPath, c.parentPath) << what;
    EXPECT_EQ(target.pattern, c.pattern) << what;
    EXPECT_EQ(target.namePrefix, c.prefix) << what;
  }
}

}  // namespace
}  // namespace vemo
