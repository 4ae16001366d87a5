// JsonWriter: the --json output of vemo-admin's listings, one compact document per call
// of text(). Strings are written as valid UTF-8 JSON whatever bytes they hold: a byte
// that is not part of well-formed UTF-8 is written as the code point of the same value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::admin {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next member of the open object.
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(std::uint64_t number);
  JsonWriter& value(std::int32_t number) { return value(static_cast<std::int64_t>(number)); }
  JsonWriter& value(std::uint32_t number) { return value(static_cast<std::uint64_t>(number)); }
  JsonWriter& value(bool flag);
  JsonWriter& null();
  // A member: key and value at once.
  template <typename T>
  JsonWriter& member(std::string_view name, const T& item) {
    return key(name).value(item);
  }

  // The document so far, with a line end.
  std::string text() const { return text_ + "\n"; }

 private:
  void separate();  // a comma before every element but the first of its container

  std::string text_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace vemo::admin
