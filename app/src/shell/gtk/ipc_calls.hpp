#pragma once
// The admitted IPC calls of one web view on their way to the dispatcher: each body is read in
// chunks without holding the event loop, and the calls are handed on in the order they came,
// however long each body takes. Event-loop thread only.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "shell/ipc.hpp"

namespace vt::shell::gtk {

// How much one asynchronous read asks for.
inline constexpr std::size_t kReadChunk = std::size_t{256} * 1024;

// The status of a call whose body could not be read in full.
inline constexpr unsigned kBodyReadFailedStatus = 500;

// The error text of a body whose read failed: `reason` says why.
std::string body_unreadable_text(std::string_view reason);

// The error text of a body over `limit` bytes (answered 413).
std::string body_over_limit_text(std::size_t limit);

class IpcCallQueue : public std::enable_shared_from_this<IpcCallQueue> {
public:
  // The whole body is in: the call goes to the dispatcher.
  using Dispatch = std::function<void(InvokeBody body)>;
  // The call is answered with `status` and the error `text`, and does not run.
  using Refuse = std::function<void(unsigned status, std::string text)>;

  // `limit` is the largest body a call may have; one past it is answered 413.
  explicit IpcCallQueue(std::size_t limit);
  ~IpcCallQueue();
  IpcCallQueue(const IpcCallQueue&) = delete;
  IpcCallQueue& operator=(const IpcCallQueue&) = delete;

  // Queues one call behind those already here. Takes the reference on `body` (null: no body).
  // The engine announces no length, so a body is read to its end or one byte past the limit.
  void push(GInputStream* body, bool raw, Dispatch dispatch, Refuse refuse);

  // As push(), for a call the engine has just handed over: when no call waits before it, what
  // of its body can be read without blocking (the engine's bytes in memory), up to one chunk,
  // is read at once, so a small body is handed on without a turn of the event loop.
  void push_arrived(GInputStream* body, bool raw, Dispatch dispatch, Refuse refuse);

  // The caller is gone: the read in flight stops, and no call still here is answered.
  void close();

  // Calls not yet handed on (tests).
  std::size_t waiting() const { return calls_.size(); }

private:
  struct Call {
    GInputStream* stream = nullptr;
    InvokeBody body;
    std::size_t filled = 0;
    bool done = false;
    Dispatch dispatch;
    Refuse refuse;

    Call() = default;
    Call(Call&& other) noexcept;
    Call& operator=(Call&&) = delete;
    ~Call();
    void* tail(std::size_t want);
    void keep_filled();
  };

  // Hands on every call at the front whose body is in, then starts reading the next one.
  void advance();
  // Reads the call's body without blocking while it can and at most one chunk: false when the
  // call was refused (read failed, over the limit).
  bool read_at_once(Call& call);
  void read_front();
  static void on_read(GObject* source, GAsyncResult* result, gpointer data);
  void refuse_front(unsigned status, std::string text);

  std::size_t limit_;
  std::deque<Call> calls_; // the front one's body is being read
  GCancellable* cancellable_ = nullptr;
  bool reading_ = false;
  bool advancing_ = false;
  bool closed_ = false;
};

} // namespace vt::shell::gtk
