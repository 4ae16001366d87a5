// The web administration's request bodies as any client may send them: read as JSON
// under the size and nesting bounds, then as an account change, a setting's value, and
// the administrators' document. Whatever is accepted is within the bounds, never holds a
// hash as a new password, and the administrators' document written again reads the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/host_port.h"
#include "web/web_admins.h"
#include "web/web_json.h"

namespace {

using vemo::web::Json;

int depthOf(const Json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const Json& child : value) {
      deepest = std::max(deepest, depthOf(child));
    }
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<Json> body = vemo::web::parseBody(text, error);
  if (body) {
    FUZZ_CHECK(body->is_object());
    FUZZ_CHECK(depthOf(*body) <= vemo::web::kMaxJsonDepth + 1);
    vemo::Account base("fuzz");
    base.password = "stored";
    const std::optional<vemo::Account> account = vemo::web::accountFromJson(*body, base, error);
    if (account) {
      FUZZ_CHECK(account->name == "fuzz");
      FUZZ_CHECK(account->directories.size() <= 1024);
      FUZZ_CHECK(!body->contains("password") || account->password == (*body)["password"]);
      const Json shown = vemo::web::accountJson(*account);
      FUZZ_CHECK(!shown.contains("password") && shown["hasPassword"] == !account->password.empty());
    }
    for (const auto& item : body->items()) {
      const std::string& name = item.key();
      const Json& value = item.value();
      for (const vemo::SettingKind kind :
           {vemo::SettingKind::kInt, vemo::SettingKind::kBool, vemo::SettingKind::kString}) {
        vemo::Setting live;
        live.name = name;
        live.kind = kind;
        const std::optional<vemo::Setting> record = vemo::web::settingFromJson(live, value, error);
        FUZZ_CHECK(!record || (record->kind == kind && record->name == name));
      }
    }
  }
  const std::optional<std::vector<vemo::WebAdmin>> admins = vemo::parseWebAdmins(text, error);
  if (admins) {
    const std::optional<std::vector<vemo::WebAdmin>> again =
        vemo::parseWebAdmins(vemo::formatWebAdmins(*admins), error);
    FUZZ_CHECK(again && again->size() == admins->size());
    for (std::size_t i = 0; i < admins->size(); ++i) {
      FUZZ_CHECK((*again)[i].name == (*admins)[i].name &&
                 (*again)[i].passwordHash == (*admins)[i].passwordHash &&
                 (*again)[i].tokenDigests == (*admins)[i].tokenDigests);
    }
  }
  if (size < 64) {
    if (const auto address = vemo::parseHostPort(text)) {
      FUZZ_CHECK(!address->empty());
    }
  }
  return 0;
}
