#pragma once
// Managed state: one value per type, registered with the builder before the shell runs and
// looked up by type by the commands. Registering a type twice, or asking for a type that
// was never registered, is a programming error and ends the process.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

namespace vt::shell {

[[noreturn]] void managed_state_fatal(const char* what, const char* type_name);

class ManagedStates {
public:
  ManagedStates() = default;
  ManagedStates(const ManagedStates&) = delete;
  ManagedStates& operator=(const ManagedStates&) = delete;

  // T is typically not movable (it holds locks), so it is built in place.
  template <class T, class... Args> T& emplace(Args&&... args) {
    std::lock_guard<std::mutex> l(mutex_);
    auto key = std::type_index(typeid(T));
    if (values_.count(key) != 0)
      managed_state_fatal("managed state registered twice", typeid(T).name());
    auto value = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *value;
    values_.emplace(key, std::move(value));
    return ref;
  }

  template <class T> T& get() {
    T* found = try_get<T>();
    if (found == nullptr)
      managed_state_fatal("managed state not registered", typeid(T).name());
    return *found;
  }

  template <class T> T* try_get() {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

} // namespace vt::shell
