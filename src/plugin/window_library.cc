// WindowLibrary: dlopen of the window library and the life of its toolkit thread.
#include "plugin/window_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/file_util.h"

namespace vemo {
namespace {

constexpr char kLibraryRelativePath[] = "/lib/libvemo_window.so";

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string windowLibraryPath() {
  Dl_info info{};
  // Any address inside this module names the module's file.
  if (::dladdr(reinterpret_cast<const void*>(&windowLibraryPath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  // <stage>/Plugins/VemoFTP.so -> <stage>/lib/...
  return folderOf(folderOf(info.dli_fname)) + kLibraryRelativePath;
}

WindowLibrary::~WindowLibrary() {
  unload();
}

WindowToolkit* WindowLibrary::start(WindowBackend& backend, std::string& whyNot) {
  {
    std::lock_guard guard(lock_);
    if (gui_) {
      return gui_.get();
    }
  }
  const std::string path = windowLibraryPath();
  if (path.empty() || !isRegularFile(path)) {
    whyNot = "the window library " + (path.empty() ? std::string(kLibraryRelativePath + 1) : path) +
             " is missing (the build had no Qt 6: install qt6-base-dev and build again)";
    return nullptr;
  }
  if (handle_ == nullptr) {
    // Qt cannot be unloaded and started again in one process (its globals and thread
    // data outlive the application object), so dlclose leaves the library mapped.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
      const char* error = ::dlerror();
      whyNot = std::string("the window library cannot be loaded (") +
               (error != nullptr ? error : "unknown error") +
               "); install Qt 6 (libqt6widgets6) or use vemo-admin";
      return nullptr;
    }
  }
  const auto entry =
      reinterpret_cast<WindowToolkitEntry>(::dlsym(handle_, kWindowToolkitEntryName));
  if (entry == nullptr) {
    whyNot = "the window library " + path + " has no entry " + kWindowToolkitEntryName;
    return nullptr;
  }
  std::unique_ptr<WindowToolkit> gui(entry(backend, &whyNot));
  if (!gui) {
    return nullptr;  // no thread left running: the library may be tried again later
  }
  std::lock_guard guard(lock_);
  gui_ = std::move(gui);
  return gui_.get();
}

void WindowLibrary::postMessage(const std::string& title, const std::string& text) {
  {
    std::lock_guard guard(lock_);
    if (gui_) {
      gui_->showMessage(title, text, false);
      return;
    }
  }
  // The toolkit has just ended: the message goes where it goes without one.
  std::string line = title + ": " + text;
  for (char& c : line) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool WindowLibrary::onToolkitThread() {
  std::lock_guard guard(lock_);
  return gui_ && gui_->onToolkitThread();
}

void WindowLibrary::unload() {
  if (onToolkitThread()) {
    // The toolkit's thread is the one ending the process: neither wait for it nor pull
    // its code away from under it.
    std::lock_guard guard(lock_);
    static_cast<void>(gui_.release());
    handle_ = nullptr;
    return;
  }
  std::unique_ptr<WindowToolkit> gui;
  {
    std::lock_guard guard(lock_);
    gui = std::move(gui_);
  }
  gui.reset();  // joins the toolkit thread; never under lock_, which postMessage takes
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

}  // namespace vemo
