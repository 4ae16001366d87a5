// A file-backed stand-in for the machine-wide registry: one file per value under
// ${XDG_CONFIG_HOME:-$HOME/.config}/registry/<key>/<value name>, holding the value's bytes.
#pragma once

#include <optional>
#include <string>

namespace vemo {

// The key under which the server keeps its install folder (value "Path").
inline constexpr const char* kVemoRegistryKey =
    "HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server";

// The folder that holds the values of `key` ("/" separates key levels).
std::string registryKeyFolder(const std::string& key);
// The value's bytes, or nothing when the key or value does not exist or cannot be read.
std::optional<std::string> readRegistryValue(const std::string& key, const std::string& name);
// Writes the value, creating the key's folders. Replaces the value atomically.
bool writeRegistryValue(const std::string& key, const std::string& name, const std::string& value);

}  // namespace vemo
