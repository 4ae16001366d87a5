// Small whole-file helpers. Each opens and closes the file itself; failures are
// reported as values, never thrown.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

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
// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`:
// a crash or a full disk leaves either the old file or the new one, never a torn one.
bool replaceFileAtomically(const std::string& path, const std::string& data, mode_t mode);
// stat() following links.
bool isRegularFile(const std::string& path);
bool isDirectory(const std::string& path);
bool pathExists(const std::string& path);
// lstat(): the path itself is a Unix-domain socket.
bool isSocketFile(const std::string& path);
// mkdir -p; true when the folder exists afterwards.
bool makeFolders(const std::string& path);

}  // namespace vemo
