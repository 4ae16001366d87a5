// Small whole-file helpers. Each opens and closes the file itself; failures are
// reported as values, never thrown.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vemo {

// Writes every byte to an open descriptor, retrying short and interrupted writes; false
// on an error (or a write that makes no progress).
bool writeAllTo(int fd, const char* data, std::size_t size);

// Bytes from `offset` to the end; empty when the file cannot be read.
std::string readFileFrom(const std::string& path, std::uint64_t offset);
// Size in bytes; 0 when the file cannot be opened.
std::uint64_t fileSize(const std::string& path);
// Replaces the file's contents ("wb").
bool writeWholeFile(const std::string& path, const std::string& data);
// Appends to the file, creating it ("ab").
bool appendToFile(const std::string& path, const std::string& data);
// Appends all of `data` or nothing: a write that fails part-way (a full disk) is cut off
// again, so the file keeps ending where it ended. A new file gets `mode` (an existing
// one keeps its own).
bool appendWholeOrNothing(const std::string& path, const std::string& data, mode_t mode = 0644);
// Flushes the folder that holds `path` to disk, so that renames in it survive a crash.
bool syncFolderOf(const std::string& path);
// Cuts the file to `length` bytes.
bool truncateFile(const std::string& path, std::uint64_t length);
// Writes a new file; fails, changing nothing, when `path` exists.
bool writeNewFile(const std::string& path, const std::string& data, mode_t mode);
// Writes a temporary file beside `path` ("<path>.tmp-<digits>"), flushes it to disk and
// renames it over `path`: a crash or a full disk leaves either the old file or the new
// one, never a torn one (a crash may leave the temporary file).
bool replaceFileAtomically(const std::string& path, const std::string& data, mode_t mode);
// Removes the temporary files that replaceFileAtomically of `path` left behind when the
// process was killed during a save. Only the owner of the file may call it, when no
// save of it can be running.
void removeLeftoverTemporaryFiles(const std::string& path);
// Where a file we cannot use is kept for its owner: "<path>.<tag>-YYYYMMDD-HHMMSS" in
// local time, with "-2", "-3", ... added while that name is taken; empty when a hundred
// are.
std::string unusedAsideName(const std::string& path, const std::string& tag, std::time_t now);
// Moves the file at `path` to unusedAsideName (never over another file). The new name,
// or empty when the move failed.
std::string moveAside(const std::string& path, const std::string& tag, std::time_t now);
// stat() following links.
bool isRegularFile(const std::string& path);
bool isDirectory(const std::string& path);
bool pathExists(const std::string& path);
// lstat(): the path itself is a Unix-domain socket.
bool isSocketFile(const std::string& path);
// mkdir -p, each folder it makes with `mode` (the umask applies; existing folders keep
// theirs); true when the folder exists afterwards.
bool makeFolders(const std::string& path, mode_t mode = 0755);

// The descriptors of this process that are sockets (read from /proc/self/fd), lowest
// first; empty when that folder cannot be read.
std::vector<int> openSocketDescriptors();

}  // namespace vemo
