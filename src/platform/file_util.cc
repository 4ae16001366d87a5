// Small whole-file helpers over POSIX descriptors.
#include "platform/file_util.h"
#include "platform/file_descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string_view>

#include "platform/file_system.h"

namespace vemo {
namespace {

// What replaceFileAtomically puts between a file's name and the digits of its temporary.
constexpr char kTemporarySuffix[] = ".tmp-";

// Hands the string's bytes to writeAllTo; an empty string writes nothing and succeeds.
bool writeAll(int fd, const std::string& data) {
  return writeAllTo(fd, data.data(), data.size());
}

}  // namespace

bool writeAllTo(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write of zero bytes counts as failure, so the loop cannot spin without making progress.
    if (n <= 0) {
      return false;
    }
    // A short write moves past what went out: 100 bytes with n = 60 leave 40 for the next round.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string readFileFrom(const std::string& path, std::uint64_t offset) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {};
  }
  std::string out;
  // Reserving only when the file reaches past the offset keeps the subtraction from wrapping; an
  // offset at or past the end gives an empty string.
  if (static_cast<std::uint64_t>(st.st_size) > offset) {
    out.reserve(static_cast<size_t>(static_cast<std::uint64_t>(st.st_size) - offset));
  }
  char buffer[65536];
  auto position = static_cast<off_t>(offset);
  for (;;) {
    // Reading at an explicit position leaves the descriptor's own offset unused; end of file or an
    // error ends the loop with what was read so far.
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, position);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
    position += n;
  }
  return out;
}

std::uint64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

bool writeWholeFile(const std::string& path, const std::string& data) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // The close result is part of the answer, so an error reported only at close still gives false.
  return fd.valid() && writeAll(fd.get(), data) && fd.close();
}

bool appendToFile(const std::string& path, const std::string& data) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  return fd.valid() && writeAll(fd.get(), data) && fd.close();
}

bool appendWholeOrNothing(const std::string& path, const std::string& data, mode_t mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
  // The size before writing is where a write that stops part-way is cut back to.
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return false;
  }
  if (!writeAll(fd.get(), data)) {
    if (::ftruncate(fd.get(), st.st_size) != 0) {
      // The partial line stays; the caller hears of the failure either way.
    }
    return false;
  }
  return fd.close();
}

bool syncFolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and "b" gives ".".
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

bool truncateFile(const std::string& path, std::uint64_t length) {
  return ::truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

bool writeNewFile(const std::string& path, const std::string& data, mode_t mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) {
    return false;
  }
  // O_EXCL means the file removed here is always one this call created.
  if (!writeAll(fd.get(), data) || !fd.close()) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

std::string unusedAsideName(const std::string& path, const std::string& tag, std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  // Should formatting fail, the stamp becomes "0" so a name is still built.
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) {
    stamp[0] = '0';
    stamp[1] = '\0';
  }
  const std::string base = path + "." + tag + "-" + stamp;
  // The bare name comes first, then "-2" through "-100"; the check is not a reservation, so the
  // mover must still refuse a taken name.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (!pathExists(candidate)) {
      return candidate;
    }
  }
  return {};
}

std::string moveAside(const std::string& path, const std::string& tag, std::time_t now) {
  // A name taken between the check and the move makes the move fail while the name exists; then a
  // fresh name is tried, up to a hundred times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = unusedAsideName(path, tag, now);
    if (aside.empty()) {
      return {};
    }
    if (moveFileNoReplace(path, aside)) {
      return aside;
    }
    if (!pathExists(aside)) {
      return {};  // not a name taken meanwhile: the move itself failed
    }
  }
  return {};
}

bool replaceFileAtomically(const std::string& path, const std::string& data, mode_t mode) {
  // One generator per thread, seeded once, so concurrent saves share no state; the number is below
  // one billion.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string temporary = path + kTemporarySuffix + std::to_string(random() % 1000000000ULL);
  // O_EXCL makes a clash with an existing temporary fail the save instead of reusing that file.
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) {
    return false;
  }
  // open() applies the umask; the mode asked for is the mode the file gets.
  const bool written = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), data) &&
                       ::fsync(fd.get()) == 0 && fd.close();
  // The fsync before rename keeps the name from pointing at unwritten data; on any failure the
  // temporary goes and the old file stays.
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void removeLeftoverTemporaryFiles(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  // The folder keeps its trailing slash so folder plus name is a path; with no slash it is "." and
  // a "/" is added below.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix =
      (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporarySuffix;
  for (const FolderEntry& entry : readFolder(folder)) {
    const std::string& name = entry.name;
    // For "conf/a.db" the prefix is "a.db.tmp-": "a.db.tmp-42" is removed, while "a.db.tmp-" and
    // "a.db.tmp-4x" stay.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string::npos &&
        entry.info.kind == PathKind::File) {
      ::unlink((folder + (slash == std::string::npos ? "/" : "") + name).c_str());
    }
  }
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isSocketFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool makeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) {
    return false;
  }
  // The search starts past position 0 so a leading "/" yields no empty prefix: "/a/b" makes "/a",
  // then "/a/b".
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    // EEXIST passes even for a prefix that is a file; the final isDirectory check decides the
    // answer.
    if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  return isDirectory(path);
}

}  // namespace vemo

namespace vemo {

std::vector<int> openSocketDescriptors() {
  std::vector<int> found;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) {
    return found;
  }
  const int own = ::dirfd(folder);
  constexpr char kSocket[] = "socket:";
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    // Names that are not a whole non-negative number, such as "." and "..", are skipped, as is
    // this listing's own descriptor.
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 0 || fd == own) {
      continue;
    }
    // The link's text names what the descriptor is ("socket:[INODE]"); read through the
    // folder, not the descriptor, which another thread may be closing meanwhile.
    char target[64];
    // readlinkat adds no terminator, so the prefix is compared only after checking that enough
    // bytes came back.
    const ssize_t length = ::readlinkat(own, entry->d_name, target, sizeof target);
    if (length >= static_cast<ssize_t>(sizeof kSocket - 1) &&
        std::string_view(target, sizeof kSocket - 1) == kSocket) {
      found.push_back(static_cast<int>(fd));
    }
  }
  ::closedir(folder);
  // readdir has no set order; sorting gives the lowest descriptor first.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace vemo
