#pragma once
// The pool for blocking work behind App::spawn_blocking: a few worker threads, started on
// demand up to a limit, taking jobs in order. Jobs already queued still run when the pool
// is destroyed; destruction waits for them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vt::shell {

class BlockingPool {
public:
  explicit BlockingPool(std::size_t max_threads = 8);
  ~BlockingPool();
  BlockingPool(const BlockingPool &) = delete;
  BlockingPool &operator=(const BlockingPool &) = delete;

  void spawn(std::function<void()> job);

private:
  void worker();

  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

} // namespace vt::shell
