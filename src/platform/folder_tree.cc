// The folder walk: each folder read as a stream through its descriptor, the entries
// looked at relative to it, so a folder renamed during the walk cannot send it elsewhere.
#include "platform/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <deque>
#include <memory>

#include "platform/file_descriptor.h"

namespace vemo {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool walkFolderFiles(const std::string& root,
                     const std::function<void(const std::string& path, std::string_view name,
                                              std::uint64_t size)>& visit,
                     const std::atomic<bool>& stop) {
  std::deque<std::string> pending{root};
  bool rootRead = false;
  while (!pending.empty()) {
    if (stop.load(std::memory_order_relaxed)) {
      return false;
    }
    const std::string path = std::move(pending.front());
    pending.pop_front();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (path == root ? 0 : O_NOFOLLOW);
    FileDescriptor fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
      continue;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
    if (!dir) {
      continue;
    }
    fd.release();  // the DIR owns it now
    rootRead = rootRead || path == root;
    const int dirFd = ::dirfd(dir.get());
    const std::string prefix = path == "/" ? std::string() : path;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") {
        continue;
      }
      struct stat st {};
      if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;  // gone meanwhile
      }
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(prefix + "/" + std::string(name));
      } else if (S_ISREG(st.st_mode)) {
        visit(prefix + "/" + std::string(name), name, static_cast<std::uint64_t>(st.st_size));
      }
    }
  }
  return rootRead;
}

}  // namespace vemo
