// The registered administration-window factory.
#include "plugin/admin_window.h"

#include <atomic>

namespace vemo {
namespace {

std::atomic<AdminWindowFactory> gFactory{nullptr};

}  // namespace

void setAdminWindowFactory(AdminWindowFactory factory) {
  gFactory.store(factory);
}

AdminWindowFactory adminWindowFactory() {
  return gFactory.load();
}

}  // namespace vemo
