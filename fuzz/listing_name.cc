// Names as a listing (and the logs) show them: whatever bytes a file name on disk holds,
// the escaped text has no control byte, keeps every other byte in order, and a listing
// line stays one line that ends with the escaped name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "ftp/listing_format.h"
#include "fuzz_check.h"
#include "logs/escaped_text.h"

namespace {

bool isControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// The escapes read back: the name the text was made from.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
    } else if (text[i + 1] == 'r' || text[i + 1] == 'n') {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

void checkEscaped(const std::string& name) {
  const std::string shown = vemo::escapedText(name);
  std::size_t expected = 0;
  bool plain = true;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    expected += c == '\r' || c == '\n' ? 2 : isControl(byte) ? 4 : 1;
    plain = plain && !isControl(byte);
  }
  FUZZ_CHECK(shown.size() == expected);
  for (const char c : shown) {
    FUZZ_CHECK(!isControl(static_cast<unsigned char>(c)));
  }
  if (plain) {
    FUZZ_CHECK(shown == name);
  }
  // A name without backslashes reads back exactly (with them, "\n" may have been either).
  if (name.find('\\') == std::string::npos) {
    FUZZ_CHECK(unescaped(shown) == name);
  }
  std::string appended = "prefix ";
  vemo::appendEscapedText(appended, name);
  FUZZ_CHECK(appended == "prefix " + shown);
}

void checkLines(const std::string& name, bool directory, std::uint64_t bytes,
                std::time_t modified) {
  const std::string shown = vemo::escapedText(name);
  const vemo::ListingEntry entry{name, directory, bytes, modified};
  for (const std::string& line :
       {vemo::longListingLine("anna", entry, 1'800'000'000), vemo::shortListingLine(name)}) {
    FUZZ_CHECK(line.size() >= shown.size() + 2);
    FUZZ_CHECK(line.compare(line.size() - 2, 2, "\r\n") == 0);
    FUZZ_CHECK(line.compare(line.size() - 2 - shown.size(), shown.size(), shown) == 0);
    const std::string_view body(line.data(), line.size() - 2);
    FUZZ_CHECK(body.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool directory = input.ConsumeBool();
  const auto bytes = input.ConsumeIntegral<std::uint64_t>();
  const auto modified = input.ConsumeIntegral<std::int64_t>();
  const std::string name = input.ConsumeRemainingBytesAsString();
  checkEscaped(name);
  checkLines(name, directory, bytes, static_cast<std::time_t>(modified));
  return 0;
}
