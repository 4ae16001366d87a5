// The PROXY header parser over a table of headers of both forms: what it takes, what it
// waits for, and what it refuses; and the balancer list's prefix match.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/address_blocks.h"
#include "net/proxy_header.h"

namespace vemo {
namespace {

using Outcome = ProxyParse::Outcome;
using Command = ProxyHeader::Command;

// The signature is 12 bytes and holds a NUL, so the length is given explicitly; a plain C string
// literal would stop at the NUL and leave a 4-byte signature.
const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// Builds a form-2 header: the signature, then the version/command byte, the family byte, a
// two-byte big-endian length and the address block, giving a 16-byte fixed part before the block.
// A negative `announced` uses the block's real size; any other value writes a length that differs
// from the block, as the "announces too much" case needs.
std::string v2(std::uint8_t versionCommand, std::uint8_t family, const std::string& block,
               int announced = -1) {
  const std::size_t length = announced < 0 ? block.size() : static_cast<std::size_t>(announced);
  std::string header = kSignature;
  header += static_cast<char>(versionCommand);
  header += static_cast<char>(family);
  // High byte first, then low byte. For example, announced 513 is written as 0x02 then 0x01, and
  // kInet4Block's 12 is written as 0x00 then 0x0C.
  header += static_cast<char>(length >> 8);
  header += static_cast<char>(length & 0xFF);
  return header + block;
}

// 192.0.2.7:50000 -> 198.51.100.1:21
const std::string kInet4Block("\xC0\x00\x02\x07\xC6\x33\x64\x01\xC3\x50\x00\x15", 12);
// 2001:db8::7:50000 -> 2001:db8::1:21
const std::string kInet6Block = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') +
                                "\x07" + std::string("\x20\x01\x0d\xb8", 4) +
                                std::string(11, '\0') + "\x01" + std::string("\xC3\x50\x00\x15", 4);

// Hands the string's bytes to the parser as a pointer and size, so embedded NULs and bytes above
// 0x7F reach it unchanged.
ProxyParse parse(const std::string& bytes) {
  return parseProxyHeader({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Each case states the expected outcome. For complete headers it also states the consumed size,
// the command and the source. For form 2 the size is 16 plus the block: 28 for IPv4 (12-byte
// block), 52 for IPv6 (16+16+2+2) and 33 with the 5-byte TLV. Bytes after the header, such as
// "USER anna", are not counted.
TEST(ProxyHeaderTest, HeadersOfBothForms) {
  struct Case {
    const char* name;
    std::string bytes;
    Outcome outcome;
    std::size_t size;    // the header's length, or the total it waits for
    Command command;     // when complete
    std::string source;  // when complete and kProxy
    std::uint16_t port;
  };
  // The longest well-formed form-1 line: 11 + 39 + 1 + 39 + 1 + 5 + 1 + 5 + 2 = 104 bytes. It is
  // accepted, while the "too long" case below (14 + 100 + 2 = 116 bytes) is refused.
  const std::string v1Max =
      "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n";
  // In kNeedMore rows, size is the total the parser wants before trying again. "PROX" asks for 15,
  // the length of "PROXY UNKNOWN\r\n". The 26-byte truncated line asks for 27. A v2 prefix of 7
  // bytes asks for the 16-byte fixed part, and once the fixed part is there, for 16 plus the
  // announced length. Command, source and port in the kInvalid and kNeedMore rows are filler the
  // loop never reads.
  const Case cases[] = {
      // Form 1.
      {"v1 IPv4", "PROXY TCP4 192.0.2.7 198.51.100.1 50000 21\r\nUSER anna\r\n", Outcome::kComplete,
       44, Command::kProxy, "192.0.2.7", 50000},
      {"v1 IPv6", "PROXY TCP6 2001:db8::7 2001:db8::1 4 21\r\n", Outcome::kComplete, 41,
       Command::kProxy, "2001:db8::7", 4},
      {"v1 IPv6 mapped", "PROXY TCP6 ::ffff:192.0.2.7 ::1 4 21\r\n", Outcome::kComplete, 38,
       Command::kProxy, "192.0.2.7", 4},
      {"v1 longest", v1Max, Outcome::kComplete, 104, Command::kProxy,
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", Outcome::kComplete, 15, Command::kUnknown, "", 0},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ::1 ::1 1 2\r\n", Outcome::kComplete, 27,
       Command::kUnknown, "", 0},
      {"v1 start", "PROX", Outcome::kNeedMore, 15, Command::kProxy, "", 0},
      {"v1 truncated", "PROXY TCP4 192.0.2.7 198.5", Outcome::kNeedMore, 27, Command::kProxy, "",
       0},
      {"v1 CR without LF yet", "PROXY UNKNOWN\r", Outcome::kNeedMore, 15, Command::kProxy, "", 0},
      {"v1 too long", "PROXY UNKNOWN " + std::string(100, 'x') + "\r\n", Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v1 LF alone", "PROXY UNKNOWN\n", Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"v1 CR then other", "PROXY UNKNOWN\rX", Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"v1 bad protocol", "PROXY UDP4 192.0.2.7 198.51.100.1 1 2\r\n", Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v1 family mismatch", "PROXY TCP4 2001:db8::7 ::1 1 2\r\n", Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v1 port too big", "PROXY TCP4 192.0.2.7 198.51.100.1 65536 21\r\n", Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v1 port leading zero", "PROXY TCP4 192.0.2.7 198.51.100.1 021 21\r\n", Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v1 double blank", "PROXY TCP4 192.0.2.7  198.51.100.1 1 21\r\n", Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v1 garbage after the ports", "PROXY TCP4 192.0.2.7 198.51.100.1 1 21 x\r\n",
       Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"v1 missing port", "PROXY TCP4 192.0.2.7 198.51.100.1 1\r\n", Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v1 not an address", "PROXY TCP4 host.example 198.51.100.1 1 2\r\n", Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v1 control byte", std::string("PROXY TCP4 192.0.2.7\0", 21), Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      // Form 2.
      {"v2 IPv4", v2(0x21, 0x11, kInet4Block) + "USER anna\r\n", Outcome::kComplete, 28,
       Command::kProxy, "192.0.2.7", 50000},
      {"v2 IPv6", v2(0x21, 0x21, kInet6Block), Outcome::kComplete, 52, Command::kProxy,
       "2001:db8::7", 50000},
      {"v2 IPv4 with TLVs", v2(0x21, 0x11, kInet4Block + std::string("\x04\x00\x02xy", 5)),
       Outcome::kComplete, 33, Command::kProxy, "192.0.2.7", 50000},
      {"v2 LOCAL", v2(0x20, 0x00, ""), Outcome::kComplete, 16, Command::kLocal, "", 0},
      {"v2 LOCAL with addresses", v2(0x20, 0x11, kInet4Block), Outcome::kComplete, 28,
       Command::kLocal, "", 0},
      {"v2 UNSPEC", v2(0x21, 0x00, ""), Outcome::kComplete, 16, Command::kUnknown, "", 0},
      {"v2 unix", v2(0x21, 0x31, std::string(216, 'a')), Outcome::kComplete, 232, Command::kUnknown,
       "", 0},
      {"v2 signature only", kSignature.substr(0, 7), Outcome::kNeedMore, 16, Command::kProxy, "",
       0},
      {"v2 fixed part only", v2(0x21, 0x11, kInet4Block).substr(0, 16), Outcome::kNeedMore, 28,
       Command::kProxy, "", 0},
      {"v2 truncated addresses", v2(0x21, 0x21, kInet6Block).substr(0, 30), Outcome::kNeedMore, 52,
       Command::kProxy, "", 0},
      {"v2 bad signature", std::string("\r\n\r\n\0\r\nQUIX\n", 12) + std::string(20, 'a'),
       Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"v2 version 1", v2(0x11, 0x11, kInet4Block), Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"v2 command 2", v2(0x22, 0x11, kInet4Block), Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"v2 family 4", v2(0x21, 0x41, kInet4Block), Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"v2 UDP", v2(0x21, 0x12, kInet4Block), Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"v2 IPv4 block too short", v2(0x21, 0x11, kInet4Block.substr(0, 8)), Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v2 IPv6 block too short", v2(0x21, 0x21, kInet4Block), Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      {"v2 announces too much", v2(0x21, 0x11, kInet4Block, 513), Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
      // Neither.
      {"FTP command", "USER anna\r\n", Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
       Outcome::kInvalid, 0, Command::kProxy, "", 0},
      {"lower case", "proxy TCP4 192.0.2.7 198.51.100.1 1 2\r\n", Outcome::kInvalid, 0,
       Command::kProxy, "", 0},
  };
  // The checks narrow by outcome: for invalid input only the reason is checked; for an incomplete
  // header only the size; for a complete header the command, and the addresses only when the
  // command is kProxy.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyParse result = parse(c.bytes);
    // ASSERT stops this case at a wrong outcome, since the later fields mean nothing then. The
    // parser's reason is printed to show why it decided.
    ASSERT_EQ(result.outcome, c.outcome) << result.reason;
    if (c.outcome == Outcome::kInvalid) {
      EXPECT_STRNE(result.reason, "");
      continue;
    }
    EXPECT_EQ(result.size, c.size);
    if (c.outcome == Outcome::kNeedMore) {
      // A kNeedMore result must ask for more than is already there, or a caller reading until it
      // has `size` bytes would never read again.
      EXPECT_GT(result.size, c.bytes.size());
      continue;
    }
    EXPECT_EQ(result.header.command, c.command);
    if (c.command == Command::kProxy) {
      EXPECT_EQ(result.header.source.text(), c.source);
      EXPECT_EQ(result.header.source.port(), c.port);
      EXPECT_FALSE(result.header.destination.empty());
    }
  }
}

// Feeds every proper prefix of three headers, from the empty string up to one byte short. Each
// prefix must wait for more and never ask for more than the whole header, so a caller never reads
// bytes that belong to the protocol that follows.
TEST(ProxyHeaderTest, EveryBeginningOfAHeaderWaitsForMoreAndNeverReadsPastIt) {
  for (const std::string& whole : {std::string("PROXY TCP4 192.0.2.7 198.51.100.1 50000 21\r\n"),
                                   v2(0x21, 0x21, kInet6Block), v2(0x20, 0x00, "")}) {
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      const ProxyParse part = parse(whole.substr(0, cut));
      ASSERT_EQ(part.outcome, Outcome::kNeedMore) << cut;
      EXPECT_GT(part.size, cut);
      EXPECT_LE(part.size, whole.size());
    }
    // The whole header is consumed exactly. Appended bytes, here ones that begin like a TLS
    // record, are left out of the size for the next reader.
    EXPECT_EQ(parse(whole).size, whole.size());
    EXPECT_EQ(parse(whole + "\x16\x03\x01 and more").size, whole.size());
  }
}

TEST(AddressBlocksTest, MatchesAddressesAndBlocksOfBothFamilies) {
  const std::optional<AddressBlocks> list = AddressBlocks::parse(
      "192.0.2.10, 10.0.0.0/8 2001:db8:1::/48,::1,  ::ffff:172.16.0.0/108, 198.51.100.128/25");
  ASSERT_TRUE(list);
  struct Case {
    const char* address;
    bool contained;
  };
  const Case cases[] = {
      {"192.0.2.10", true},
      {"192.0.2.11", false},
      {"10.255.1.2", true},
      {"11.0.0.1", false},
      {"::ffff:10.1.2.3", true},  // a dual-stack arrival
      {"2001:db8:1:ffff::9", true},
      {"2001:db8:2::9", false},
      {"::1", true},
      {"::2", false},
      {"172.16.9.9", true},
      {"172.32.0.1", false},
      {"198.51.100.128", true},
      {"198.51.100.127", false},
      {"0.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list->contains(*SocketAddress::parse(c.address)), c.contained) << c.address;
  }
  // A /0 block holds every address of its own family but none of the other family. An empty text
  // parses to an empty list that contains nothing.
  EXPECT_TRUE(AddressBlocks::parse("0.0.0.0/0")->contains(*SocketAddress::parse("203.0.113.9")));
  EXPECT_FALSE(AddressBlocks::parse("0.0.0.0/0")->contains(*SocketAddress::parse("2001:db8::1")));
  EXPECT_TRUE(AddressBlocks::parse("")->empty());
  EXPECT_FALSE(AddressBlocks::parse("")->contains(*SocketAddress::parse("127.0.0.1")));
}

// Each text must fail, and the optional problem string must be filled so the caller can report it.
// The mapped entry is refused because /64 is shorter than the 96 bits of its ::ffff: prefix.
TEST(AddressBlocksTest, RefusesWhatIsNotAnAddressOrBlock) {
  for (const char* text :
       {"host.example", "10.0.0.0/33", "2001:db8::/129", "10.0.0.0/", "10.0.0.0/8x", "10.0.0.0/-1",
        "::ffff:10.0.0.0/64", "10.0.0.1;rm", "10.0.0.0/8/8", "[::1]"}) {
    std::string problem;
    EXPECT_FALSE(AddressBlocks::parse(text, &problem)) << text;
    EXPECT_FALSE(problem.empty()) << text;
  }
}

}  // namespace
}  // namespace vemo
