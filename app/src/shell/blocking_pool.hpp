#pragma once
// The pool for blocking work behind App::spawn_blocking: a few worker threads, started on
// demand up to a limit, taking jobs in order. Jobs already queued still run when the pool
// is destroyed; destruction waits for them (unless it runs on a worker itself, which then
// finishes on its own).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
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
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<Shared> s);

  std::size_t max_threads_;
  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
  std::vector<std::thread> threads_; // guarded by s_->mutex
};

} // namespace vt::shell
