/*
 * Runs blocking jobs on a bounded set of threads that all share one Shared block with the pool
 * through shared_ptr, so the mutex, queue and flags outlive a detached worker. spawn queues a job
 * under the mutex and starts a thread only when queued jobs outnumber idle workers. Workers run
 * each job unlocked and return once stopping is set and the queue is empty.
 */
#include "shell/blocking_pool.hpp"

#include <utility>

namespace vt::shell {

BlockingPool::BlockingPool(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->stopping = true;
    threads.swap(threads_);
  }
  s_->cv.notify_all();
  for (auto &t : threads) {
    // The last owner of whatever holds the pool may be one of its own jobs.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void BlockingPool::spawn(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->jobs.push_back(std::move(job));
    // With one idle worker and two queued jobs, 1 < 2 starts a second thread unless max_threads_
    // are already running.
    if (s_->idle < s_->jobs.size() && threads_.size() < max_threads_) {
      threads_.emplace_back(worker, s_);
    }
  }
  s_->cv.notify_one();
}

void BlockingPool::worker(std::shared_ptr<Shared> s) {
  std::unique_lock<std::mutex> l(s->mutex);
  for (;;) {
    ++s->idle;
    s->cv.wait(l, [&] { return s->stopping || !s->jobs.empty(); });
    --s->idle;
    if (s->jobs.empty())
      return; // stopping, and nothing left to run
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    l.unlock();
    job();
    // Dropping the job before relocking destroys its captures outside the mutex; if that releases
    // the pool's last owner, the destructor can then take the mutex without deadlock.
    job = nullptr;
    l.lock();
  }
}

} // namespace vt::shell
