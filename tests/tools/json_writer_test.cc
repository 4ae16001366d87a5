// The --json text: valid JSON whatever bytes a name or a path holds.
#include "json_writer.h"

#include <gtest/gtest.h>

namespace vemo::admin {
namespace {

TEST(JsonWriterTest, StringsAreEscapedAndAlwaysValidUtf8) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("nul\0", 4), "\"nul\\u0000\""},
      {"用户", "\"用户\""},  // well-formed UTF-8 stays as it is
      // GBK bytes: a byte that starts no well-formed sequence is taken as Latin-1 (the
      // "\xc3\xbb" inside happens to be UTF-8).
      {"\xd3\xc3\xbb\xa7", "\"\xc3\x93\xc3\xbb\xc2\xa7\""},
      {"\xe4\xb8", "\"\xc3\xa4\xc2\xb8\""},              // a cut-off sequence
      {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""},  // a UTF-16 surrogate is no UTF-8
      {"\xc0\xaf", "\"\xc3\x80\xc2\xaf\""},              // nor is an overlong form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonString(c.text), c.json) << c.text;
  }
}

TEST(JsonWriterTest, ContainersNestWithCommasInPlace) {
  JsonWriter json;
  json.beginObject()
      .member("name", "anna")
      .member("count", std::uint64_t{3})
      .member("delta", std::int32_t{-1})
      .member("on", true)
      .key("list")
      .beginArray()
      .value("a")
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .null()
      .endArray()
      .endObject();
  EXPECT_EQ(
      json.text(),
      "{\"name\":\"anna\",\"count\":3,\"delta\":-1,\"on\":true,\"list\":[\"a\",{},[],null]}\n");
}

}  // namespace
}  // namespace vemo::admin
