// Local file-system operations of the FTP commands over POSIX calls.
#include "platform/file_system.h"
#include "platform/file_descriptor.h"
#include "platform/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace vemo {
namespace {

PathInfo infoFromStat(const struct stat& st) {
  PathInfo info;
  if (S_ISDIR(st.st_mode)) {
    info.kind = PathKind::Folder;
  } else if (S_ISREG(st.st_mode)) {
    info.kind = PathKind::File;
  } else {
    info.kind = PathKind::Offline;
  }
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.modified = st.st_mtime;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.typeBits = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
  return info;
}

// Copies a regular file to a new name that must not exist yet (O_EXCL), then deletes
// the source. On any failure the copy is removed and the source stays.
bool copyThenDelete(const std::string& from, const std::string& to) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  FileDescriptor out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!out.valid()) {
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) {
      break;
    }
    if (!writeAllTo(out.get(), buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ok = out.close() && ok;
  if (ok && ::unlink(from.c_str()) == 0) {
    return true;
  }
  ::unlink(to.c_str());
  return false;
}

}  // namespace

PathInfo pathInfo(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    return {};
  }
  return infoFromStat(st);
}

bool removeFile(const std::string& path) {
  return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool createFolder(const std::string& path) {
  return !path.empty() && ::mkdir(path.c_str(), 0777) == 0;
}

bool removeFolder(const std::string& path) {
  return !path.empty() && ::rmdir(path.c_str()) == 0;
}

bool createNewFile(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666));
  return file.valid();
}

TimeSet setModifiedTime(const std::string& path, std::time_t modified) {
  struct stat before {};
  if (path.empty() || ::stat(path.c_str(), &before) != 0) {
    return TimeSet::kFailed;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {modified, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return errno == EINVAL || errno == EOVERFLOW ? TimeSet::kOutOfRange : TimeSet::kFailed;
  }
  // A file system clamps a time beyond its range without an error: read back what it kept.
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0) {
    return TimeSet::kFailed;
  }
  if (after.st_mtim.tv_sec == modified && after.st_mtim.tv_nsec == 0) {
    return TimeSet::kSet;
  }
  const timespec previous[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), previous, 0);
  return TimeSet::kOutOfRange;
}

bool moveFolderNoReplace(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) {
    return false;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return false;  // EEXIST, EXDEV (a folder is never copied) among others
  }
  // Without RENAME_NOREPLACE: a plain rename would put the folder over an empty one of
  // that name, so any existing name is refused first. (EINVAL is also the answer for a
  // folder moved into itself, which the plain rename refuses again.)
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) {
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool moveFileNoReplace(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) {
    return false;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EXDEV) {
    return copyThenDelete(from, to);
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return false;  // EEXIST among others
  }
  // The file system cannot rename without replacing: a hard link fails on an existing
  // name just as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) {
      return true;
    }
    ::unlink(to.c_str());
    return false;
  }
  if (errno == EEXIST) {
    return false;
  }
  return copyThenDelete(from, to);
}

std::vector<FolderEntry> readFolder(const std::string& path) {
  std::vector<FolderEntry> entries;
  FolderReader reader(path);
  while (std::optional<FolderEntry> entry = reader.next()) {
    entries.push_back(std::move(*entry));
  }
  return entries;
}

FolderReader::FolderReader(const std::string& path)
    : folder_(path.empty() ? nullptr : ::opendir(path.c_str())) {}

FolderReader::~FolderReader() {
  if (folder_ != nullptr) {
    ::closedir(folder_);
  }
}

std::optional<FolderEntry> FolderReader::next() {
  if (folder_ == nullptr) {
    return std::nullopt;
  }
  const int fd = ::dirfd(folder_);
  while (const dirent* entry = ::readdir(folder_)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    struct stat st {};
    if (::fstatat(fd, name, &st, 0) != 0) {
      continue;
    }
    return FolderEntry{name, infoFromStat(st)};
  }
  return std::nullopt;
}

}  // namespace vemo
