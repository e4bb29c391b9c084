#pragma once
// A channel between two threads: one sending end, one receiving end, an unbounded queue.
// Sending never blocks; a message sent after the receiving end is gone is dropped. The
// receiver waits with a time-out and learns when the sending end is gone.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "util/result.hpp"

namespace vt {

namespace detail {
template <class T> struct ChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
} // namespace detail

template <class T> class Sender {
public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(Sender &&) noexcept = default;
  Sender &operator=(Sender &&other) noexcept {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  Sender(const Sender &) = delete;
  Sender &operator=(const Sender &) = delete;
  ~Sender() { close(); }

  // False when the receiving end no longer exists (the message is dropped).
  bool send(T value) {
    if (!s_)
      return false;
    {
      std::lock_guard<std::mutex> l(s_->mutex);
      if (!s_->receiver_alive)
        return false;
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_all();
    return true;
  }

  // False once the receiving end is gone: nobody can get a message any more.
  bool receiver_alive() const {
    if (!s_)
      return false;
    std::lock_guard<std::mutex> l(s_->mutex);
    return s_->receiver_alive;
  }

private:
  void close() {
    if (!s_)
      return;
    {
      std::lock_guard<std::mutex> l(s_->mutex);
      s_->sender_alive = false;
    }
    s_->cv.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

enum class RecvError { Timeout, Disconnected };

template <class T> class Receiver {
public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver &&) noexcept = default;
  Receiver &operator=(Receiver &&other) noexcept {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;
  ~Receiver() { close(); }

  // The next message, waiting at most `timeout`. Disconnected when the queue is empty and
  // the sending end is gone.
  template <class Rep, class Period>
  Result<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> l(s_->mutex);
    s_->cv.wait_for(l, timeout, [&] { return !s_->queue.empty() || !s_->sender_alive; });
    if (s_->queue.empty())
      return err(s_->sender_alive ? RecvError::Timeout : RecvError::Disconnected);
    T v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return v;
  }

private:
  void close() {
    if (!s_)
      return;
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> l(s_->mutex);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
    }
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

} // namespace vt
