/*
 * Holds one web view's admitted IPC calls in a deque and hands each to its dispatch callback in
 * arrival order once its body is fully read. push and push_arrived append calls. advance hands on
 * finished calls from the front and starts one asynchronous read for the first unfinished call
 * through read_front. on_read records that read's result and calls advance again. Only the front
 * call is read asynchronously, so reading_ always refers to it; close cancels that read and drops
 * the calls behind it.
 */
#include "shell/gtk/ipc_calls.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vt::shell::gtk {

namespace {

// What a read in flight keeps alive until its callback: the queue, and through it the buffer
// the read writes into.
struct ReadTicket {
  std::shared_ptr<IpcCallQueue> queue;
};

} // namespace

std::string body_unreadable_text(std::string_view reason) {
  return "IPC request body could not be read: " + std::string(reason);
}

std::string body_over_limit_text(std::size_t limit) {
  return "IPC request body too large (limit " + std::to_string(limit) + " bytes)";
}

// Takes over the stream reference and nulls it in the source, so only the moved-to Call unrefs it
// on destruction.
IpcCallQueue::Call::Call(Call&& other) noexcept
    : stream(std::exchange(other.stream, nullptr)), body(std::move(other.body)),
      filled(other.filled), done(other.done), dispatch(std::move(other.dispatch)),
      refuse(std::move(other.refuse)) {}

IpcCallQueue::Call::~Call() {
  if (stream != nullptr)
    g_object_unref(stream);
}

// Grows the active buffer (bytes when raw, json_text otherwise) to filled + want and returns where
// the next bytes go; for example, filled 100 and want 50 give size 150 and a pointer at offset
// 100. The slack past filled stays until a read fills it or keep_filled trims it.
void* IpcCallQueue::Call::tail(std::size_t want) {
  if (body.raw) {
    body.bytes.resize(filled + want);
    return body.bytes.data() + filled;
  }
  body.json_text.resize(filled + want);
  return body.json_text.data() + filled;
}

void IpcCallQueue::Call::keep_filled() {
  if (body.raw)
    body.bytes.resize(filled);
  else
    body.json_text.resize(filled);
}

IpcCallQueue::IpcCallQueue(std::size_t limit) : limit_(limit), cancellable_(g_cancellable_new()) {}

IpcCallQueue::~IpcCallQueue() { g_object_unref(cancellable_); }

void IpcCallQueue::push(GInputStream* body, bool raw, Dispatch dispatch, Refuse refuse) {
  Call call;
  call.stream = body;
  call.body.raw = raw;
  call.done = body == nullptr;
  call.dispatch = std::move(dispatch);
  call.refuse = std::move(refuse);
  // A closed queue drops the call here: neither callback runs, and the Call's destructor releases
  // the stream reference.
  if (closed_)
    return;
  calls_.push_back(std::move(call));
  advance();
}

void IpcCallQueue::push_arrived(GInputStream* body, bool raw, Dispatch dispatch, Refuse refuse) {
  // Reads up front only when this call would be at the front, no pass of advance is running, and
  // the stream can report readiness; otherwise it takes the ordinary queued path.
  if (closed_ || !calls_.empty() || advancing_ || body == nullptr ||
      !G_IS_POLLABLE_INPUT_STREAM(body) ||
      !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(body))) {
    push(body, raw, std::move(dispatch), std::move(refuse));
    return;
  }
  Call call;
  call.stream = body;
  call.body.raw = raw;
  call.dispatch = std::move(dispatch);
  call.refuse = std::move(refuse);
  // A refused call never joins the queue, because refuse has already answered it.
  if (!read_at_once(call))
    return;
  calls_.push_back(std::move(call));
  advance();
}

bool IpcCallQueue::read_at_once(Call& call) {
  auto* stream = G_POLLABLE_INPUT_STREAM(call.stream);
  char buffer[16 * 1024];
  // Stops after kReadChunk bytes (262144, sixteen passes of the 16 KiB buffer) so one call does
  // not hold the loop; the rest is read asynchronously.
  while (!call.done && call.filled < kReadChunk) {
    // One byte past the limit tells an oversized body.
    std::size_t want = std::min(sizeof buffer, limit_ + 1 - call.filled);
    GError* error = nullptr;
    gssize n = g_pollable_input_stream_read_nonblocking(stream, buffer, want, nullptr, &error);
    if (n < 0) {
      bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      std::string reason = error->message != nullptr ? error->message : "";
      g_error_free(error);
      // Would-block means no more bytes are ready yet: the call is still queued and its remainder
      // is read asynchronously through advance.
      if (later)
        return true;
      call.refuse(kBodyReadFailedStatus, body_unreadable_text(reason));
      return false;
    }
    if (n == 0) {
      call.done = true;
      break;
    }
    // tail grows the buffer by exactly n bytes here, so no slack is left to trim.
    std::memcpy(call.tail(static_cast<std::size_t>(n)), buffer, static_cast<std::size_t>(n));
    call.filled += static_cast<std::size_t>(n);
    // With limit 16777216 and 16777210 bytes already in, want was 7; seven more bytes make filled
    // 16777217, and the call is answered 413.
    if (call.filled > limit_) {
      call.refuse(413, body_over_limit_text(limit_));
      return false;
    }
  }
  return true;
}

void IpcCallQueue::close() {
  if (closed_)
    return;
  closed_ = true;
  // Cancelling makes the in-flight read complete on the loop, where on_read sees closed_ and
  // clears the call that was kept for it.
  g_cancellable_cancel(cancellable_);
  // The front call's buffer stays until its read has come back.
  while (calls_.size() > (reading_ ? 1u : 0u))
    calls_.pop_back();
}

void IpcCallQueue::advance() {
  // A command may start a nested main loop; the outer pass goes on from where it is.
  if (advancing_)
    return;
  advancing_ = true;
  // Keeps the queue alive while dispatch callbacks run, since they may drop its last other owner;
  // shared_from_this requires the queue to be owned by a shared_ptr.
  auto keep = shared_from_this();
  while (!closed_ && !reading_ && !calls_.empty()) {
    // Calls behind an unfinished front wait even when their bodies are complete, which keeps
    // arrival order.
    if (!calls_.front().done) {
      read_front();
      break;
    }
    // Moved out before dispatch, so a nested advance started from inside the callback finds it
    // gone and moves on to the next call.
    Call call = std::move(calls_.front());
    calls_.pop_front();
    call.keep_filled();
    call.dispatch(std::move(call.body));
  }
  advancing_ = false;
}

void IpcCallQueue::read_front() {
  Call& call = calls_.front();
  // One byte past the limit tells an oversized body.
  std::size_t want = std::min(kReadChunk, limit_ + 1 - call.filled);
  // A deque keeps references to its front element valid while others are pushed behind it, so this
  // pointer stays usable until on_read; close keeps that element too.
  void* at = call.tail(want);
  reading_ = true;
  g_input_stream_read_async(call.stream, at, want, G_PRIORITY_DEFAULT, cancellable_, &on_read,
                            new ReadTicket{shared_from_this()});
}

void IpcCallQueue::on_read(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes the ticket's owning reference, so the queue outlives this callback even if the view has
  // released it.
  std::shared_ptr<IpcCallQueue> self = std::move(static_cast<ReadTicket*>(data)->queue);
  delete static_cast<ReadTicket*>(data);
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "";
  if (error != nullptr)
    g_error_free(error);
  self->reading_ = false;
  // With closed_ set, the front call was kept only for this read, so its buffer can go now.
  if (self->closed_) {
    self->calls_.clear(); // nobody waits for the answer
    return;
  }
  Call& call = self->calls_.front();
  if (n < 0) {
    self->refuse_front(kBodyReadFailedStatus, body_unreadable_text(reason));
  } else if (n == 0) {
    call.done = true;
  } else {
    // Only the n bytes read count; the remaining slack from tail is reused by the next read_front
    // or trimmed by keep_filled.
    call.filled += static_cast<std::size_t>(n);
    if (call.filled > self->limit_)
      self->refuse_front(413, body_over_limit_text(self->limit_));
  }
  self->advance();
}

// Pops the call before answering, so refuse runs with the queue already past it, and the Call's
// stream is released when this returns.
void IpcCallQueue::refuse_front(unsigned status, std::string text) {
  Call call = std::move(calls_.front());
  calls_.pop_front();
  call.refuse(status, std::move(text));
}

} // namespace vt::shell::gtk
