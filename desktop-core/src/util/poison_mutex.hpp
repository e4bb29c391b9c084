#pragma once
// A mutex around a value that, like a poisoned lock, remembers for good that an
// exception left a locked section. Callers turn a poisoned lock into an error text.

#include <exception>
#include <mutex>
#include <utility>

namespace vt {

template <class T>
class PoisonMutex {
 public:
  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  class Guard {
   public:
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_ = true;
      }
    }
    // True when the value was poisoned before this guard took the lock.
    bool poisoned() const { return was_poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool was_poisoned_ = false;
  };

  // Always takes the lock; check guard.poisoned() before trusting the value.
  Guard lock() {
    Guard g(*this);
    g.was_poisoned_ = poisoned_;
    return g;
  }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }

  // For tests: poison the lock the way a panicking holder would.
  void poison() {
    try {
      auto g = lock();
      throw std::exception();
    } catch (const std::exception&) {
    }
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace vt
