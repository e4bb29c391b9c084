/*
 * Lets any thread run work on the thread that called start by queuing idle sources on GLib's
 * default main context. run_and_wait records a Pending in waiting_ and sleeps on its condition
 * variable until dispatch marks it done or stop marks it cancelled. post queues a Pending that
 * nobody waits on. All flags are guarded by the one mutex_, which dispatch reaches through
 * Pending::owner.
 */
#include "shell/gtk/main_thread.hpp"

#include <condition_variable>
#include <utility>

#include <glib.h>

namespace vt::shell::gtk {

namespace {
constexpr const char *kLoopEnded = "the event loop is not running";
}

struct MainThread::Pending {
  MainThread *owner = nullptr;
  std::function<void()> task;
  bool wait = false;
  bool done = false;
  bool cancelled = false;
  std::condition_variable cv;
};

void MainThread::start() {
  std::lock_guard<std::mutex> l(mutex_);
  owner_ = std::this_thread::get_id();
  running_ = true;
}

// Only entries in waiting_ are cancelled; a posted task is not tracked there and still runs if its
// source is dispatched.
void MainThread::stop() {
  std::lock_guard<std::mutex> l(mutex_);
  running_ = false;
  for (const auto &p : waiting_) {
    p->cancelled = true;
    p->cv.notify_all();
  }
  waiting_.clear();
}

// Before start, owner_ is a default id that matches no thread, so this returns false everywhere.
bool MainThread::is_current() const {
  std::lock_guard<std::mutex> l(mutex_);
  return owner_ == std::this_thread::get_id();
}

bool MainThread::running() const {
  std::lock_guard<std::mutex> l(mutex_);
  return running_;
}

int MainThread::dispatch(void *data) {
  auto *holder = static_cast<std::shared_ptr<Pending> *>(data);
  const auto &p = *holder;
  {
    // A task whose waiter was released by stop does not run.
    std::lock_guard<std::mutex> l(p->owner->mutex_);
    if (p->cancelled)
      return G_SOURCE_REMOVE;
  }
  // Runs without the lock, so the task may itself post or call run_and_wait.
  p->task();
  if (p->wait) {
    std::lock_guard<std::mutex> l(p->owner->mutex_);
    p->done = true;
    // done is set under the mutex the waiter sleeps on, so the wakeup cannot be missed.
    p->owner->waiting_.erase(p);
    p->cv.notify_all();
  }
  return G_SOURCE_REMOVE;
}

Status MainThread::run_and_wait(std::function<void()> task) {
  // On the loop thread the task runs inline, since waiting for the loop from inside it would never
  // return.
  if (is_current()) {
    task();
    return {};
  }
  auto p = std::make_shared<Pending>();
  p->owner = this;
  p->task = std::move(task);
  p->wait = true;
  std::unique_lock<std::mutex> l(mutex_);
  if (!running_)
    return err(std::string(kLoopEnded));
  waiting_.insert(p);
  // Always queued: g_main_context_invoke would run the task right here, with the lock held,
  // once the loop has returned and no longer owns the context (a deadlock at shutdown).
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::dispatch, new std::shared_ptr<Pending>(p),
                  [](void* data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
  p->cv.wait(l, [&] { return p->done || p->cancelled; });
  if (!p->done)
    return err(std::string(kLoopEnded));
  return {};
}

void MainThread::post(std::function<void()> task) {
  auto p = std::make_shared<Pending>();
  p->owner = this;
  p->task = std::move(task);
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (!running_)
      return;
  }
  // Always through the loop, so a task posted on the loop's own thread runs after the
  // current handler returns.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::dispatch, new std::shared_ptr<Pending>(p),
                  [](void *data) { delete static_cast<std::shared_ptr<Pending> *>(data); });
}

} // namespace vt::shell::gtk
