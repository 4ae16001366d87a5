// Walking a folder tree for what its files hold: every regular file below a folder, with
// its size, without following a link below the folder itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vemo {

// Hands every regular file in `root` and the folders below it to `visit` (its path, its
// name and its size in bytes). Links below the root are not followed and count as nothing
// (a link may lead out of the tree or round in a loop); the root itself may be a link.
// Folders that cannot be read are passed over. False when `stop` ended the walk or the
// root could not be read.
bool walkFolderFiles(const std::string& root,
                     const std::function<void(const std::string& path, std::string_view name,
                                              std::uint64_t size)>& visit,
                     const std::atomic<bool>& stop);

}  // namespace vemo
