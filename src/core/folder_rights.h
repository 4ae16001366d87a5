// The eight folder rights by name ("read,list,subdirs"), as vemo-admin reads and shows them
// (and any front end that takes rights as words).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vemo {

// `text` applied to `current`: a plain list ("read,list") sets exactly those rights,
// "none" clears them all, and a list of +name/-name edits adds and removes rights.
// Nothing, with `error` set, for an unknown name or a list that mixes the two forms.
std::optional<std::uint32_t> applyRightsText(const std::string& text, std::uint32_t current,
                                             std::string& error);

// "read,list,subdirs", or "none".
std::string rightsText(std::uint32_t permissions);

// The names in bit order, comma-separated, for help texts.
std::string rightNames();

}  // namespace vemo
