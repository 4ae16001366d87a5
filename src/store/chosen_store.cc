// ChosenStore: hands every call to the store in use.
#include "store/chosen_store.h"

#include <utility>

namespace vemo {

ChosenStore::ChosenStore(std::unique_ptr<Store> first) : current_(std::move(first)) {}

void ChosenStore::choose(std::unique_ptr<Store> next) {
  current_->setListener(nullptr);
  next->setListener(listener_);
  current_ = std::move(next);
}

void ChosenStore::setListener(StoreListener* listener) {
  listener_ = listener;
  current_->setListener(listener);
}

}  // namespace vemo
