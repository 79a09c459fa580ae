#pragma once
// Managed state objects: created once at start-up, looked up by type from
// command handlers for the rest of the process's life.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace qirvo {

class StateRegistry {
 public:
  template <typename T, typename... Args>
  T& manage(Args&&... args) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return *static_cast<T*>(it->second.get());
  }

  template <typename T>
  T* try_get() {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Throws std::logic_error for a type that was never registered.
  template <typename T>
  T& get() {
    if (T* p = try_get<T>()) return *p;
    throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace qirvo
