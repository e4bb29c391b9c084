// The queue of one web view's admitted IPC calls, over GIO streams on this thread's main loop:
// calls reach the dispatcher in the order they came whatever their bodies' sizes, and a body
// that cannot be read in full, or is over the limit, is answered without running anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "shell/gtk/ipc_calls.hpp"

// A stream that gives `left` bytes of 'f' and then fails, as a read of a body can.
struct FailingStream {
  GInputStream parent;
  gsize left;
};
struct FailingStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(FailingStream, failing_stream, G_TYPE_INPUT_STREAM)

static gssize failing_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                                  GError** error) {
  auto* self = reinterpret_cast<FailingStream*>(stream);
  if (self->left == 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the peer went away");
    return -1;
  }
  gsize n = std::min(count, self->left);
  std::memset(buffer, 'f', n);
  self->left -= n;
  return static_cast<gssize>(n);
}

static void failing_stream_class_init(FailingStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = failing_stream_read;
}

static void failing_stream_init(FailingStream*) {}

// A pollable stream with `now` bytes of 'p' readable at once and `later` more only after a turn
// of the main loop, as a body still arriving; or, with `fails`, an error after the `now` bytes.
struct PartlyThereStream {
  GInputStream parent;
  gsize now;
  gsize later;
  bool waited;
  bool fails;
};
struct PartlyThereStreamClass {
  GInputStreamClass parent_class;
};
static void partly_there_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(PartlyThereStream, partly_there_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              partly_there_pollable_init))

static gssize partly_there_read(GPollableInputStream* stream, void* buffer, gsize count,
                                GError** error) {
  auto* self = reinterpret_cast<PartlyThereStream*>(stream);
  if (self->now == 0 && self->fails) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the peer went away");
    return -1;
  }
  gsize& left = self->now > 0 ? self->now : self->later;
  if (&left == &self->later && !self->waited && left > 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "not yet");
    return -1;
  }
  gsize n = std::min(count, left);
  std::memset(buffer, 'p', n);
  left -= n;
  return static_cast<gssize>(n);
}

static gboolean partly_there_readable(GPollableInputStream* stream) {
  auto* self = reinterpret_cast<PartlyThereStream*>(stream);
  return self->now > 0 || self->waited || self->later == 0;
}

static GSource* partly_there_source(GPollableInputStream* stream, GCancellable* cancellable) {
  reinterpret_cast<PartlyThereStream*>(stream)->waited = true; // the rest comes next turn
  GSource* idle = g_idle_source_new();
  GSource* source = g_pollable_source_new_full(stream, idle, cancellable);
  g_source_unref(idle);
  return source;
}

static gssize partly_there_blocking_read(GInputStream* stream, void* buffer, gsize count,
                                         GCancellable*, GError** error) {
  reinterpret_cast<PartlyThereStream*>(stream)->waited = true;
  return partly_there_read(G_POLLABLE_INPUT_STREAM(stream), buffer, count, error);
}

static void partly_there_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = partly_there_readable;
  iface->create_source = partly_there_source;
  iface->read_nonblocking = partly_there_read;
}

static void partly_there_stream_class_init(PartlyThereStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = partly_there_blocking_read;
}

static void partly_there_stream_init(PartlyThereStream*) {}

namespace vt::shell::gtk {
namespace {

GInputStream* partly_there(gsize now, gsize later, bool fails = false) {
  auto* stream =
      static_cast<PartlyThereStream*>(g_object_new(partly_there_stream_get_type(), nullptr));
  stream->now = now;
  stream->later = later;
  stream->fails = fails;
  return G_INPUT_STREAM(stream);
}

GInputStream* failing_after(gsize bytes) {
  auto* stream = static_cast<FailingStream*>(g_object_new(failing_stream_get_type(), nullptr));
  stream->left = bytes;
  return G_INPUT_STREAM(stream);
}

GInputStream* memory(const std::string& bytes) {
  return g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()),
                                             static_cast<gssize>(bytes.size()), g_free);
}

// What became of the calls, in the order it happened.
struct Outcomes {
  std::vector<std::string> log;
  std::vector<std::string> bodies;

  IpcCallQueue::Dispatch dispatched(std::string name) {
    return [this, name](InvokeBody body) {
      log.push_back(name);
      bodies.push_back(body.raw ? std::string(body.bytes.begin(), body.bytes.end())
                                : body.json_text);
    };
  }
  IpcCallQueue::Refuse refused(std::string name) {
    return [this, name](unsigned status, std::string text) {
      log.push_back(name + " " + std::to_string(status) + " " + text);
    };
  }
};

// Runs this thread's main loop until `done`, at most 20 s.
bool run_until(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < until)
    g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(ShellIpcCalls, CallsAreHandedOnInTheOrderTheyCameWhateverTheirSize) {
  auto queue = std::make_shared<IpcCallQueue>(std::size_t{16} << 20);
  Outcomes out;
  const std::string big(5 * kReadChunk + 17, 'b'); // six reads
  queue->push(memory(big), false, out.dispatched("big"), out.refused("big"));
  queue->push(memory("{\"n\":1}"), false, out.dispatched("small"), out.refused("small"));
  queue->push(nullptr, false, out.dispatched("none"), out.refused("none"));
  queue->push(memory("\x01\x02"), true, out.dispatched("raw"), out.refused("raw"));
  queue->push(memory(""), false, out.dispatched("empty"), out.refused("empty"));
  // Nothing is handed on before the big body is in.
  EXPECT_TRUE(out.log.empty());
  ASSERT_TRUE(run_until([&] { return out.log.size() == 5; }));
  EXPECT_EQ(out.log, (std::vector<std::string>{"big", "small", "none", "raw", "empty"}));
  EXPECT_EQ(out.bodies, (std::vector<std::string>{big, "{\"n\":1}", "", "\x01\x02", ""}));
  EXPECT_EQ(queue->waiting(), 0u);

  // A call that arrives while one is being handed on waits behind those already there.
  out = Outcomes{};
  queue->push(
      memory("1"), false,
      [&](InvokeBody) {
        out.log.push_back("first");
        queue->push(nullptr, false, out.dispatched("nested"), out.refused("nested"));
      },
      out.refused("first"));
  queue->push(memory("2"), false, out.dispatched("second"), out.refused("second"));
  ASSERT_TRUE(run_until([&] { return out.log.size() == 3; }));
  EXPECT_EQ(out.log, (std::vector<std::string>{"first", "second", "nested"}));
}

TEST(ShellIpcCalls, ABodyThatCannotBeReadInFullIsAnsweredAndNotRun) {
  const std::size_t limit = 3 * kReadChunk;
  auto queue = std::make_shared<IpcCallQueue>(limit);
  Outcomes out;
  queue->push(failing_after(kReadChunk + 5), false, out.dispatched("failing"),
              out.refused("failing"));
  // An oversized body is read one byte past the limit, no further.
  GInputStream* over = memory(std::string(limit + kReadChunk, 'o'));
  g_object_ref(over);
  queue->push(over, false, out.dispatched("over"), out.refused("over"));
  queue->push(memory(std::string(limit, 'a')), false, out.dispatched("at limit"),
              out.refused("at limit"));
  ASSERT_TRUE(run_until([&] { return out.log.size() == 3; }));
  EXPECT_EQ(out.log, (std::vector<std::string>{
                         "failing 500 IPC request body could not be read: the peer went away",
                         "over 413 IPC request body too large (limit 786432 bytes)", "at limit"}));
  EXPECT_EQ(out.bodies, (std::vector<std::string>{std::string(limit, 'a')}));
  EXPECT_EQ(g_seekable_tell(G_SEEKABLE(over)), static_cast<goffset>(limit + 1));
  g_object_unref(over);
}

// A call that has just arrived is read at once when nothing waits before it and its body is
// there to read; anything else takes the queue's way, with the same answers and order.
TEST(ShellIpcCalls, AnArrivingCallIsReadAtOnceOnlyWhenItsWholeBodyIsThere) {
  const std::size_t limit = 3 * kReadChunk;
  const std::string chunk_and_more(kReadChunk + 3, 'c');
  struct Case {
    const char* name;
    std::function<GInputStream*()> body;
    bool behind_another;
    std::vector<std::string> at_once;
    std::vector<std::string> in_the_end;
    std::string last_body;
  };
  const std::vector<Case> cases = {
      {"in memory", [] { return memory("{\"a\":1}"); }, false, {"call"}, {"call"}, "{\"a\":1}"},
      {"empty", [] { return memory(""); }, false, {"call"}, {"call"}, ""},
      {"over the limit",
       [&] { return memory(std::string(limit + 5, 'o')); },
       false,
       {},
       {"call 413 IPC request body too large (limit 786432 bytes)"},
       ""},
      {"more than a chunk",
       [&] { return memory(chunk_and_more); },
       false,
       {},
       {"call"},
       chunk_and_more},
      {"part still to come",
       [] { return partly_there(5, 7); },
       false,
       {},
       {"call"},
       "pppppppppppp"},
      {"failing while read at once",
       [] { return partly_there(5, 0, true); },
       false,
       {"call 500 IPC request body could not be read: the peer went away"},
       {"call 500 IPC request body could not be read: the peer went away"},
       ""},
      {"not pollable",
       [] { return failing_after(4); },
       false,
       {},
       {"call 500 IPC request body could not be read: the peer went away"},
       ""},
      {"behind another", [] { return memory("{}"); }, true, {}, {"first", "call"}, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_shared<IpcCallQueue>(limit);
    Outcomes out;
    if (c.behind_another)
      queue->push(memory("{\"first\":1}"), false, out.dispatched("first"), out.refused("first"));
    GInputStream* body = c.body();
    g_object_ref(body);
    queue->push_arrived(body, false, out.dispatched("call"), out.refused("call"));
    EXPECT_EQ(out.log, c.at_once);
    // Behind another call, the body is not even looked at before its turn.
    if (c.behind_another) {
      EXPECT_EQ(g_seekable_tell(G_SEEKABLE(body)), 0);
    }
    g_object_unref(body);
    ASSERT_TRUE(run_until([&] { return out.log.size() == c.in_the_end.size(); }));
    EXPECT_EQ(out.log, c.in_the_end);
    EXPECT_EQ(queue->waiting(), 0u);
    if (!out.bodies.empty()) {
      EXPECT_EQ(out.bodies.back(), c.last_body);
    }
  }

  // An oversized body read at once is read one byte past the limit, no further.
  auto queue = std::make_shared<IpcCallQueue>(8);
  Outcomes out;
  GInputStream* over = memory(std::string(20, 'o'));
  g_object_ref(over);
  queue->push_arrived(over, true, out.dispatched("over"), out.refused("over"));
  EXPECT_EQ(out.log,
            (std::vector<std::string>{"over 413 IPC request body too large (limit 8 bytes)"}));
  EXPECT_EQ(g_seekable_tell(G_SEEKABLE(over)), 9);
  g_object_unref(over);
}

TEST(ShellIpcCalls, AClosedQueueAnswersNothingMore) {
  auto queue = std::make_shared<IpcCallQueue>(std::size_t{16} << 20);
  Outcomes out;
  queue->push(memory(std::string(4 * kReadChunk, 'b')), false, out.dispatched("reading"),
              out.refused("reading"));
  queue->push(memory("{}"), false, out.dispatched("waiting"), out.refused("waiting"));
  g_main_context_iteration(nullptr, FALSE);
  queue->close();
  EXPECT_EQ(queue->waiting(), 1u); // the body being read, until its read has come back
  queue->push(nullptr, false, out.dispatched("later"), out.refused("later"));
  ASSERT_TRUE(run_until([&] { return queue->waiting() == 0; }));
  EXPECT_TRUE(out.log.empty());
}

} // namespace
} // namespace vt::shell::gtk
