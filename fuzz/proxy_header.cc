// The PROXY protocol header a balancer sends first (both forms), and the list of
// balancers it is trusted from. The parser never claims more bytes than it was given
// for a header, never asks for fewer than it has, and judges a header the same whatever
// follows it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/address_blocks.h"
#include "net/proxy_header.h"

namespace {

void checkHeader(const std::uint8_t* data, std::size_t size) {
  const vemo::ProxyParse parse = vemo::parseProxyHeader({data, size});
  switch (parse.outcome) {
    case vemo::ProxyParse::Outcome::kComplete: {
      FUZZ_CHECK(parse.size >= vemo::kProxyMinBytes && parse.size <= size);
      FUZZ_CHECK(parse.size <= vemo::kProxyMaxBytes);
      FUZZ_CHECK(parse.header.version == 1 || parse.header.version == 2);
      if (parse.header.command == vemo::ProxyHeader::Command::kProxy) {
        FUZZ_CHECK(!parse.header.source.empty() && !parse.header.destination.empty());
        FUZZ_CHECK(!parse.header.source.text().empty());
      }
      // The header alone reads the same as the header with what came after it.
      const vemo::ProxyParse alone = vemo::parseProxyHeader({data, parse.size});
      FUZZ_CHECK(alone.outcome == vemo::ProxyParse::Outcome::kComplete);
      FUZZ_CHECK(alone.size == parse.size && alone.header.command == parse.header.command);
      FUZZ_CHECK(alone.header.source.text() == parse.header.source.text());
      // Each shorter beginning waits for more.
      if (parse.size > 0) {
        const vemo::ProxyParse shorter = vemo::parseProxyHeader({data, parse.size - 1});
        FUZZ_CHECK(shorter.outcome == vemo::ProxyParse::Outcome::kNeedMore);
      }
      break;
    }
    case vemo::ProxyParse::Outcome::kNeedMore:
      FUZZ_CHECK(parse.size > size && parse.size <= vemo::kProxyMaxBytes);
      break;
    case vemo::ProxyParse::Outcome::kInvalid:
      FUZZ_CHECK(parse.reason != nullptr && parse.reason[0] != '\0');
      break;
  }
}

void checkBlocks(std::string_view text) {
  std::string problem;
  const std::optional<vemo::AddressBlocks> blocks = vemo::AddressBlocks::parse(text, &problem);
  FUZZ_CHECK(blocks.has_value() == problem.empty());
  if (!blocks) {
    return;
  }
  // A listed address (without a prefix) is contained in the list.
  const std::size_t end = text.find_first_of(", \t");
  const std::string_view first = text.substr(0, end);
  if (first.find('/') == std::string_view::npos) {
    if (const auto address = vemo::SocketAddress::parse(first)) {
      FUZZ_CHECK(blocks->contains(*address));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkHeader(data, size);
  checkBlocks({reinterpret_cast<const char*>(data), size});
  return 0;
}
