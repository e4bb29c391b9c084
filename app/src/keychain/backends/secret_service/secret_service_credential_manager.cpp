#include "keychain/backends/secret_service/secret_service_credential_manager.hpp"

// For secret_service_encode_dbus_secret: a new item is created over the bus by our own call.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "keychain/command_scope.hpp"
#include "keychain/keychain.hpp"

namespace vt::keychain {

namespace {

const SecretSchema* credential_schema() {
  // Matched by the two attributes alone, whatever schema name another writer used.
  static const SecretSchema schema = {
      "ca.vantrel.desktop.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

constexpr const char* kContentType = "application/octet-stream";
// The label libsecret gives the default collection when its store makes one.
constexpr const char* kDefaultCollectionLabel = "Default keyring";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ItemList {
  GList* list = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// A store that is not on the bus, or a collection that stayed locked, is "no storage
// access"; everything else is a platform failure.
std::uint32_t code_of(const GError* e) {
  if (e == nullptr)
    return kCredErrorInternal;
  if (g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
    return kCredErrorNoLogonSession;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
      return kCredErrorNoLogonSession;
    default:
      break;
    }
  }
  // A provider that does not answer within the bus time-out (one waiting on its own unlock
  // dialog, say) is out of reach too.
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
      g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return kCredErrorNoLogonSession;
  return kCredErrorInternal;
}

// No reply within the bus time-out or the command's bound: the provider is busy (its own dialog)
// or hung.
bool no_answer(const GError* e) {
  return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The bound of one command's bus calls: none waits past the command's call deadline. Our own
// calls carry it as their time-out; libsecret's, which wait the bus time-out each and some of
// them twice in a row, are cancelled then. Bounds nest like command scopes: an operation inside
// another (the read-back of a write) keeps the outer one.
class CallBound {
public:
  CallBound() {
    if (current_ != nullptr)
      return;
    current_ = this;
    cancellable_ = g_cancellable_new();
    timer_ = std::thread([this, deadline = CommandScope::call_deadline()] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ended_cv_.wait_until(lock, deadline, [this] { return ended_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~CallBound() {
    if (current_ != this)
      return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    timer_.join();
    g_object_unref(cancellable_);
    current_ = nullptr;
  }
  CallBound(const CallBound&) = delete;
  CallBound& operator=(const CallBound&) = delete;

  static GCancellable* cancellable() {
    return current_ != nullptr ? current_->cancellable_ : nullptr;
  }
  // The time-out of a call made now, in milliseconds: what is left of the bound, at most the bus
  // time-out.
  static int timeout_ms() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        CommandScope::call_deadline() - CommandScope::Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 1, kBusTimeout.count()));
  }

private:
  static constexpr std::chrono::milliseconds kBusTimeout{25000};
  static inline thread_local CallBound* current_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::thread timer_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
};

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// The provider as this process talks to it: its connection, and the unique name that held the
// service's name when the command reached it ("" before that).
struct Provider {
  GDBusConnection* bus = nullptr;
  std::string owner;
};

// Who holds the service's name now; "" for nobody.
std::string current_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kBusPath, kBusName, "GetNameOwner", g_variant_new("(s)", kSecretsName),
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr)
    return {};
  const gchar* name = nullptr;
  g_variant_get(reply, "(&s)", &name);
  std::string out = name;
  g_variant_unref(reply);
  return out;
}

// The provider left the bus, or another one took the name, since the command reached it.
bool vanished(const Provider& p) {
  const std::string now = current_owner(p.bus);
  return p.owner.empty() ? now.empty() : now != p.owner;
}

// Whether the provider answers a call now, within the command's bound.
bool answers(const Provider& p) {
  GVariant* reply = g_dbus_connection_call_sync(
      p.bus, p.owner.empty() ? kSecretsName : p.owner.c_str(), kServicePath,
      "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
      CallBound::timeout_ms(), CallBound::cancellable(), nullptr);
  if (reply != nullptr)
    g_variant_unref(reply);
  return reply != nullptr;
}

// The code of a failed call. A provider that vanished ends this command at once, and only this
// one: it is not a user who has not answered, and a later command reaches whichever provider is
// on the bus by then. One that did not answer is not asked again in this command, nor in one
// already running: each further call would wait as long.
std::uint32_t failure(const Provider& p, const GError* e) {
  if (vanished(p)) {
    CommandScope::refuse(kCredErrorNoLogonSession);
    return kCredErrorNoLogonSession;
  }
  // libsecret reports an object whose properties never came as not there ("No such secret item
  // at path"): a provider that stopped answering, unless it answers now.
  if (no_answer(e) ||
      (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) && !answers(p))) {
    if (vanished(p))
      CommandScope::refuse(kCredErrorNoLogonSession);
    else
      CommandScope::give_up();
    return kCredErrorNoLogonSession;
  }
  return code_of(e);
}

// How often a session the provider refuses is opened, each time with a fresh key: kwalletd
// refuses the one key in about 256 that libsecret sends a byte short.
constexpr int kSessionTries = 4;

// The provider that libsecret's shared service object opened its session with. A session is
// known only to the provider that opened it, so another provider on the name gets a new one.
std::timed_mutex session_mutex;
std::string session_owner;

// The service connection; failing to reach it at all means no storage access. libsecret's first
// connection waits on the provider twice (its properties, then the session) and would take two
// bus time-outs on a hung provider, so one call of our own goes first.
ServicePtr connect(Provider& p, std::uint32_t& code) {
  code = kCredErrorNoLogonSession;
  GError* raw = nullptr;
  const std::unique_ptr<GDBusConnection, ObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (bus == nullptr)
    return nullptr;
  GVariant* probe = g_dbus_connection_call_sync(
      bus.get(), kSecretsName, kServicePath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kServiceInterface, "Collections"), nullptr, G_DBUS_CALL_FLAGS_NONE,
      CallBound::timeout_ms(), CallBound::cancellable(), &raw);
  error.reset(raw);
  if (probe != nullptr)
    g_variant_unref(probe);
  else if (failure({bus.get(), {}}, error.get()) == kCredErrorNoLogonSession)
    return nullptr;
  const std::string owner = current_owner(bus.get());
  if (owner.empty()) {
    CommandScope::refuse(kCredErrorNoLogonSession);
    return nullptr;
  }

  // Another command opening a session meanwhile is waited for within this one's bound.
  const std::unique_lock<std::timed_mutex> lock(session_mutex, CommandScope::call_deadline());
  if (!lock.owns_lock()) {
    CommandScope::give_up();
    return nullptr;
  }
  if (owner != session_owner)
    secret_service_disconnect();
  for (int tries = 0; tries < kSessionTries; ++tries) {
    raw = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, CallBound::cancellable(), &raw);
    error.reset(raw);
    if (service != nullptr) {
      session_owner = owner;
      p = {g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), owner};
      code = kCredOk;
      return ServicePtr(service);
    }
    // A refusal is answered by a fresh key; a provider gone or silent is not asked again.
    const Provider reached{bus.get(), owner};
    if (!error || no_answer(error.get()) || code_of(error.get()) == kCredErrorNoLogonSession ||
        vanished(reached)) {
      if (error)
        (void)failure(reached, error.get());
      return nullptr;
    }
  }
  return nullptr;
}

TablePtr attributes_for(const std::string& service, const std::string& target) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(t, g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(t, g_strdup("target"), g_strdup(target.c_str()));
  return TablePtr(t);
}

// ---- prompts ------------------------------------------------------------------------------
//
// A prompt is answered by its Completed signal, within the command's answer wait.

struct PromptWait {
  bool done = false;
  bool dismissed = true;
  std::string result; // the object a completed prompt names (a new collection)
  std::string owner;  // the provider that showed it
};
using WaitRef = std::shared_ptr<PromptWait>;

void release_wait(gpointer data) { delete static_cast<WaitRef*>(data); }

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  PromptWait& wait = **static_cast<WaitRef*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
    return;
  gboolean dismissed = TRUE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  if (g_variant_is_of_type(result, G_VARIANT_TYPE_OBJECT_PATH))
    wait.result = g_variant_get_string(result, nullptr);
  g_variant_unref(result);
  wait.dismissed = dismissed != FALSE;
  wait.done = true;
}

// A provider that leaves the bus or gives up the name will never answer its prompt: the prompt
// ends, dismissed, at once.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
  PromptWait& wait = **static_cast<WaitRef*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
    return;
  const gchar* now = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &now);
  if (wait.owner != now)
    wait.done = true;
}

// A Prompt call the provider refuses ends the prompt, dismissed; one it does not answer is left
// to the bounded wait.
void on_prompt_called(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<WaitRef> wait(static_cast<WaitRef*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  ErrorPtr error(raw);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  if (!no_answer(error.get()))
    (*wait)->done = true;
}

gboolean on_prompt_timeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// What a prompt asks, and about which object: a standing prompt is waited on again only by a
// request for the same thing.
enum class Question { Unlock, Delete, NewCollection, NewItem };

// One prompt of ours on the bus, with its subscriptions to Completed and to the service name's
// owner.
struct ShownPrompt {
  GDBusConnection* bus = nullptr;
  std::string owner;
  std::string path;
  Question question = Question::Unlock;
  std::string about;
  guint subscription = 0;
  guint owner_subscription = 0;
  WaitRef wait = std::make_shared<PromptWait>();
};

enum class Answer { Done, Refused, Unanswered, Failed };

Answer answer_of(const PromptWait& wait) {
  if (!wait.done)
    return Answer::Unanswered;
  return wait.dismissed ? Answer::Refused : Answer::Done;
}

// A request that may answer with a prompt: the prompt's path ("/" for none) and the object it
// made at once, or nothing when the call failed (its code is then in `code`).
struct Requested {
  std::string prompt;
  std::string object;
};
using Request = std::function<std::optional<Requested>()>;

struct Outcome {
  Answer answer = Answer::Failed;
  std::string object; // the object the request or its prompt made
};

// Prompts are shown and answered one at a time, on a context of their own that only these calls
// run. At most one stands at a time: an unanswered prompt is never dismissed (gnome-keyring
// aborts when a prompt whose dialog is showing is dismissed, and KeePassXC quits when its dialog
// is closed just after a Dismiss), and no second one is queued behind it (gnome-keyring's queue
// stalls for good once two wait behind a dialog the user cancels). A request for the same thing
// waits on it again; any other request first waits for it to end. Its subscription stays on this
// context, so a later request still learns how it ended.
class Prompts {
public:
  static Prompts& instance() {
    static Prompts* prompts = new Prompts(); // lives as long as the process
    return *prompts;
  }

  // Sends the request and, when the provider prompts, waits for the answer until the command's
  // answer deadline.
  Outcome ask(GDBusConnection* bus, const std::string& owner, Question question,
              const std::string& about, const Request& request) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const ContextPush push(context_);
    drain();
    // A standing prompt that ended meanwhile is done with.
    if (standing_ && (standing_->wait->done || standing(owner) == Standing::Gone)) {
      if (answer_of(*standing_->wait) == Answer::Done)
        CommandScope::answered();
      forget_standing();
    }
    if (CommandScope::refused() != kCredOk)
      return {Answer::Unanswered, {}};
    if (standing_) {
      wait_for(*standing_);
      const Answer answer = answer_of(*standing_->wait);
      if (answer == Answer::Unanswered) {
        CommandScope::give_up();
        return {Answer::Unanswered, {}};
      }
      if (answer == Answer::Done)
        CommandScope::answered();
      const bool same = standing_->question == question && standing_->about == about;
      Outcome earlier{answer, standing_->wait->result};
      forget_standing();
      if (same)
        return earlier;
    }
    // No time left to wait on a new question: it is not asked.
    if (CommandScope::Clock::now() >= CommandScope::answer_deadline()) {
      CommandScope::give_up();
      return {Answer::Unanswered, {}};
    }

    const std::optional<Requested> sent = request();
    if (!sent)
      return {Answer::Failed, {}};
    if (sent->prompt == "/")
      return {Answer::Done, sent->object};
    auto shown = show(bus, owner, sent->prompt);
    shown->question = question;
    shown->about = about;
    wait_for(*shown);
    Outcome outcome{answer_of(*shown->wait), shown->wait->result};
    if (outcome.answer == Answer::Unanswered) {
      standing_ = std::move(shown);
      CommandScope::give_up();
    } else {
      finish(*shown);
    }
    return outcome;
  }

private:
  class ContextPush {
  public:
    explicit ContextPush(GMainContext* context) : context_(context) {
      g_main_context_push_thread_default(context_);
    }
    ~ContextPush() { g_main_context_pop_thread_default(context_); }
    ContextPush(const ContextPush&) = delete;
    ContextPush& operator=(const ContextPush&) = delete;

  private:
    GMainContext* context_;
  };

  Prompts() : context_(g_main_context_new()) {}

  // What arrived since the context last ran: a standing prompt's Completed, late replies.
  void drain() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  std::unique_ptr<ShownPrompt> show(GDBusConnection* bus, const std::string& owner,
                                    const std::string& path) {
    auto shown = std::make_unique<ShownPrompt>();
    shown->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    shown->owner = owner;
    shown->path = path;
    shown->wait->owner = owner;
    // Subscribed before the Prompt call, so an answer that comes at once is not missed, nor a
    // provider that is gone by then.
    shown->subscription = g_dbus_connection_signal_subscribe(
        bus, owner.c_str(), kPromptInterface, "Completed", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, new WaitRef(shown->wait), release_wait);
    shown->owner_subscription = g_dbus_connection_signal_subscribe(
        bus, kBusName, kBusName, "NameOwnerChanged", kBusPath, kSecretsName,
        G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, new WaitRef(shown->wait), release_wait);
    if (current_owner(bus) != owner)
      shown->wait->done = true;
    g_dbus_connection_call(bus, owner.c_str(), path.c_str(), kPromptInterface, "Prompt",
                           g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_prompt_called, new WaitRef(shown->wait));
    return shown;
  }

  // Until the prompt ends or the command's answer deadline passes.
  void wait_for(const ShownPrompt& shown) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        CommandScope::answer_deadline() - CommandScope::Clock::now());
    bool timed_out = false;
    GSource* timeout =
        g_timeout_source_new(static_cast<guint>(std::max<long long>(0, left.count())));
    g_source_set_callback(timeout, on_prompt_timeout, &timed_out, nullptr);
    g_source_attach(timeout, context_);
    while (!shown.wait->done && !timed_out)
      g_main_context_iteration(context_, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }

  void finish(ShownPrompt& shown) {
    g_dbus_connection_signal_unsubscribe(shown.bus, shown.subscription);
    g_dbus_connection_signal_unsubscribe(shown.bus, shown.owner_subscription);
    g_object_unref(shown.bus);
    shown.bus = nullptr;
  }

  void forget_standing() {
    finish(*standing_);
    standing_.reset();
  }

  enum class Standing { Yes, Gone };

  // Whether the standing prompt is still there to wait on: gone when its provider went away or
  // dropped it without a word. A provider that does not answer leaves the command refused.
  Standing standing(const std::string& owner) {
    if (standing_->owner != owner)
      return Standing::Gone;
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        standing_->bus, owner.c_str(), standing_->path.c_str(),
        "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, CallBound::timeout_ms(), CallBound::cancellable(), &raw);
    ErrorPtr error(raw);
    if (reply == nullptr) {
      const Provider p{standing_->bus, owner};
      (void)failure(p, error.get());
      return no_answer(error.get()) && !vanished(p) ? Standing::Yes : Standing::Gone;
    }
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    const bool there = std::strstr(xml, kPromptInterface) != nullptr;
    g_variant_unref(reply);
    return there ? Standing::Yes : Standing::Gone;
  }

  std::mutex mutex_;
  GMainContext* context_;
  std::unique_ptr<ShownPrompt> standing_; // a prompt left unanswered
};

// ---- the provider's objects -----------------------------------------------------------------

// One method call of ours; nothing when it failed (its code in `code`).
GVariant* call(const Provider& p, const std::string& path, const char* interface_name,
               const char* method, GVariant* args, const GVariantType* reply_type,
               std::uint32_t& code) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      p.bus, p.owner.c_str(), path.c_str(), interface_name, method, args, reply_type,
      G_DBUS_CALL_FLAGS_NONE, CallBound::timeout_ms(), CallBound::cancellable(), &raw);
  ErrorPtr error(raw);
  code = reply != nullptr ? kCredOk : failure(p, error.get());
  return reply;
}

// A property as the provider reports it now (libsecret's proxies only see a change when a main
// loop runs); nothing when it could not be read.
GVariant* property(const Provider& p, const std::string& path, const char* interface_name,
                   const char* name) {
  std::uint32_t code = kCredOk;
  GVariant* reply = call(p, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface_name, name), G_VARIANT_TYPE("(v)"), code);
  if (reply == nullptr)
    return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<bool> locked_at(const Provider& p, const std::string& path,
                              const char* interface_name) {
  GVariant* value = property(p, path, interface_name, "Locked");
  if (value == nullptr)
    return std::nullopt;
  std::optional<bool> locked;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    locked = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  return locked;
}

// Object paths of an "ao" property; nothing when it could not be read.
std::optional<std::vector<std::string>> paths_of(const Provider& p, const std::string& path,
                                                 const char* interface_name, const char* name) {
  GVariant* value = property(p, path, interface_name, name);
  if (value == nullptr)
    return std::nullopt;
  std::optional<std::vector<std::string>> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
    out.emplace();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* each = nullptr;
    while (g_variant_iter_next(&iter, "&o", &each))
      out->emplace_back(each);
  }
  g_variant_unref(value);
  return out;
}

// The collection the default alias names; "/" when there is none yet.
std::optional<std::string> default_collection(const Provider& p, std::uint32_t& code) {
  GVariant* reply =
      call(p, kServicePath, kServiceInterface, "ReadAlias",
           g_variant_new("(s)", SECRET_COLLECTION_DEFAULT), G_VARIANT_TYPE("(o)"), code);
  if (reply == nullptr)
    return std::nullopt;
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string out = path;
  g_variant_unref(reply);
  return out;
}

std::string joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths)
    out.append(path).append(" ");
  return out;
}

enum class Unlock { AlreadyOpen, Opened, StaysLocked };

// Asks the provider to unlock the locked ones of these items or collections, with one request.
// A dismissed, refused or unanswered request, or one the provider reports as done while an
// object stays locked, leaves them locked, and the command asks nothing more. `unknown` is taken
// for an object whose state cannot be read.
Unlock unlock(const Provider& p, const std::vector<std::string>& objects,
              const char* interface_name, bool unknown) {
  std::vector<std::string> locked;
  for (const std::string& object : objects) {
    const std::optional<bool> now = locked_at(p, object, interface_name);
    if (CommandScope::refused() != kCredOk)
      return Unlock::StaysLocked;
    if (now.value_or(unknown))
      locked.push_back(object);
  }
  if (locked.empty())
    return Unlock::AlreadyOpen;
  std::uint32_t code = kCredOk;
  const Outcome outcome =
      Prompts::instance().ask(p.bus, p.owner, Question::Unlock, joined(locked), [&] {
        std::vector<const gchar*> paths;
        for (const std::string& object : locked)
          paths.push_back(object.c_str());
        GVariant* reply =
            call(p, kServicePath, kServiceInterface, "Unlock",
                 g_variant_new("(@ao)",
                               g_variant_new_objv(paths.data(), static_cast<gssize>(paths.size()))),
                 G_VARIANT_TYPE("(aoo)"), code);
        if (reply == nullptr)
          return std::optional<Requested>();
        const gchar* prompt = nullptr;
        g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
        Requested sent{prompt, {}};
        g_variant_unref(reply);
        return std::optional<Requested>(std::move(sent));
      });
  bool open = outcome.answer == Answer::Done;
  for (std::size_t i = 0; open && i < locked.size(); ++i)
    open = !locked_at(p, locked[i], interface_name).value_or(true);
  if (open)
    return Unlock::Opened;
  CommandScope::refuse(kCredErrorNoLogonSession);
  return Unlock::StaysLocked;
}

// Newest first: an older build could leave a credential in two collections, and the one written
// last is the one in use.
void newest_first(ItemList& items) {
  items.list = g_list_sort(items.list, [](gconstpointer a, gconstpointer b) {
    const guint64 ma = secret_item_get_modified(SECRET_ITEM(const_cast<gpointer>(a)));
    const guint64 mb = secret_item_get_modified(SECRET_ITEM(const_cast<gpointer>(b)));
    return ma > mb ? -1 : (ma < mb ? 1 : 0);
  });
}

std::uint32_t search(const Provider& p, SecretService* service, GHashTable* attributes,
                     ItemList& items) {
  g_list_free_full(items.list, g_object_unref);
  items.list = nullptr;
  GError* raw = nullptr;
  items.list = secret_service_search_sync(service, credential_schema(), attributes,
                                          SECRET_SEARCH_ALL, CallBound::cancellable(), &raw);
  ErrorPtr error(raw);
  if (error)
    return failure(p, error.get());
  newest_first(items);
  return kCredOk;
}

GVariant* attributes_variant(GHashTable* attributes) {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a{ss}"));
  GHashTableIter iter;
  gpointer name = nullptr;
  gpointer text = nullptr;
  g_hash_table_iter_init(&iter, attributes);
  while (g_hash_table_iter_next(&iter, &name, &text))
    g_variant_builder_add(&out, "{ss}", name, text);
  return g_variant_builder_end(&out);
}

// The items of one credential in the collections that are open now: found without a question,
// and without the search of the whole service, which some providers answer only after asking
// about every locked collection.
std::uint32_t search_open(const Provider& p, SecretService* service, GHashTable* attributes,
                          const std::vector<std::string>& collections, ItemList& items) {
  for (const std::string& collection : collections) {
    const std::optional<bool> locked = locked_at(p, collection, kCollectionInterface);
    if (CommandScope::refused() != kCredOk)
      return CommandScope::refused();
    if (locked.value_or(true))
      continue;
    std::uint32_t code = kCredOk;
    GVariant* reply = call(p, collection, kCollectionInterface, "SearchItems",
                           g_variant_new("(@a{ss})", attributes_variant(attributes)),
                           G_VARIANT_TYPE("(ao)"), code);
    if (reply == nullptr) {
      if (CommandScope::refused() != kCredOk)
        return CommandScope::refused();
      continue;
    }
    GVariantIter* paths = nullptr;
    g_variant_get(reply, "(ao)", &paths);
    const gchar* path = nullptr;
    while (g_variant_iter_next(paths, "&o", &path)) {
      GError* raw = nullptr;
      SecretItem* item = secret_item_new_for_dbus_path_sync(service, path, SECRET_ITEM_NONE,
                                                            CallBound::cancellable(), &raw);
      ErrorPtr error(raw);
      if (item == nullptr) {
        g_variant_iter_free(paths);
        g_variant_unref(reply);
        return failure(p, error.get());
      }
      items.list = g_list_prepend(items.list, item);
    }
    g_variant_iter_free(paths);
    g_variant_unref(reply);
  }
  newest_first(items);
  return kCredOk;
}

// The connection, the attributes of one credential, its items in every collection, and the
// collection the default alias names ("/" for none).
struct Lookup {
  ServicePtr service;
  Provider provider;
  TablePtr attributes;
  ItemList items;
  std::string default_collection;
  std::vector<std::string> collections;
  bool open_only = false; // found in open collections, nothing asked
};

// The items of one credential. Where a collection that is open holds it, those items, whatever
// the default alias names and whichever collections are locked: nothing is asked. Otherwise all
// its items, in every collection. Some providers leave a locked collection's items out of every
// search, and some ask to unlock it again for every search, so each locked collection that may
// hold the credential is unlocked first, all with one question: the default one (where a new
// credential goes), and any other that shows no items while locked. When one stays locked the
// credential is out of reach rather than missing.
std::uint32_t find_items(Lookup& found) {
  const Provider& p = found.provider;
  std::uint32_t code = kCredOk;
  const std::optional<std::string> alias = default_collection(p, code);
  if (!alias)
    return code;
  found.default_collection = *alias;
  const auto collections = paths_of(p, kServicePath, kServiceInterface, "Collections");
  if (CommandScope::refused() != kCredOk)
    return CommandScope::refused();
  found.collections = collections.value_or(std::vector<std::string>{});
  if (code = search_open(p, found.service.get(), found.attributes.get(), found.collections,
                         found.items);
      code != kCredOk || found.items.list != nullptr) {
    found.open_only = true;
    return code;
  }

  std::vector<std::string> hidden;
  if (*alias != "/")
    hidden.push_back(*alias);
  for (const std::string& collection : collections.value_or(std::vector<std::string>{})) {
    if (collection == *alias || !locked_at(p, collection, kCollectionInterface).value_or(false))
      continue;
    const auto items = paths_of(p, collection, kCollectionInterface, "Items");
    if (!items || items->empty())
      hidden.push_back(collection);
  }
  if (CommandScope::refused() != kCredOk)
    return CommandScope::refused();
  if (unlock(p, hidden, kCollectionInterface, false) == Unlock::StaysLocked)
    return kCredErrorNoLogonSession;
  return search(p, found.service.get(), found.attributes.get(), found.items);
}

// An item whose secret may be read or replaced: unlocked first, no storage access if it stays
// locked (a locked item may be handed out with an empty secret, or take a write and drop it).
std::uint32_t open_item(const Provider& p, SecretItem* item) {
  const std::vector<std::string> path = {g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))};
  const Unlock state = unlock(p, path, kItemInterface, secret_item_get_locked(item) != FALSE);
  return state == Unlock::StaysLocked ? kCredErrorNoLogonSession : kCredOk;
}

// Sends a request that answers with an object and a prompt ("(oo)" or "(o)"), as Delete,
// CreateCollection and CreateItem do.
Request requesting(const Provider& p, std::string path, const char* interface_name,
                   const char* method, GVariant* args, const char* reply_type,
                   std::uint32_t& code) {
  if (args != nullptr)
    g_variant_ref_sink(args);
  auto held = std::shared_ptr<GVariant>(args, [](GVariant* v) {
    if (v != nullptr)
      g_variant_unref(v);
  });
  return [&p, path = std::move(path), interface_name, method, held, reply_type, &code] {
    GVariant* reply =
        call(p, path, interface_name, method, held.get(), G_VARIANT_TYPE(reply_type), code);
    if (reply == nullptr)
      return std::optional<Requested>();
    Requested sent;
    const gchar* object = nullptr;
    const gchar* prompt = nullptr;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(oo)"))) {
      g_variant_get(reply, "(&o&o)", &object, &prompt);
      sent.object = object;
    } else {
      g_variant_get(reply, "(&o)", &prompt);
    }
    sent.prompt = prompt;
    g_variant_unref(reply);
    return std::optional<Requested>(std::move(sent));
  };
}

// The code of a request that prompted: done, or the failed call's code, or no storage access.
std::uint32_t outcome_code(const Outcome& outcome, std::uint32_t call_code) {
  if (outcome.answer == Answer::Done)
    return kCredOk;
  if (outcome.answer == Answer::Failed)
    return call_code;
  CommandScope::refuse(kCredErrorNoLogonSession);
  return kCredErrorNoLogonSession;
}

// Deletes one item over the bus, driving the confirmation some providers ask for: libsecret
// reports a declined confirmation as a delete, and waits for ever on one left open. A
// confirmation still showing from an earlier sign-out is waited on, not asked again.
std::uint32_t delete_item(const Provider& p, SecretItem* item) {
  const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  std::uint32_t code = kCredOk;
  const Outcome outcome =
      Prompts::instance().ask(p.bus, p.owner, Question::Delete, path,
                              requesting(p, path, kItemInterface, "Delete", nullptr, "(o)", code));
  return outcome_code(outcome, code);
}

// The default collection for a credential that lives nowhere yet, made when there is none (a new
// account whose keyring was never created): the provider asks the user for its password, and
// that question is driven like the others, not left to libsecret, which waits on it for ever.
std::optional<std::string> target_collection(const Lookup& found, std::uint32_t& code) {
  if (found.default_collection != "/")
    return found.default_collection;
  const Provider& p = found.provider;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string(kDefaultCollectionLabel));
  const Outcome outcome = Prompts::instance().ask(
      p.bus, p.owner, Question::NewCollection, SECRET_COLLECTION_DEFAULT,
      requesting(p, kServicePath, kServiceInterface, "CreateCollection",
                 g_variant_new("(a{sv}s)", &props, SECRET_COLLECTION_DEFAULT), "(oo)", code));
  if (code = outcome_code(outcome, code); code != kCredOk)
    return std::nullopt;
  if (!outcome.object.empty() && outcome.object != "/")
    return outcome.object;
  const std::optional<std::string> made = default_collection(p, code);
  if (made && *made == "/")
    code = kCredErrorNoLogonSession;
  return code == kCredOk ? made : std::nullopt;
}

// A new item for a credential that lives in no collection, in the default one, with the
// attributes and label libsecret's store gives it.
std::uint32_t create_item(const Lookup& found, const CredentialRecord& record, SecretValue* value) {
  std::uint32_t code = kCredOk;
  const std::optional<std::string> collection = target_collection(found, code);
  if (!collection)
    return code;
  const Provider& p = found.provider;
  if (unlock(p, {*collection}, kCollectionInterface, false) == Unlock::StaysLocked)
    return kCredErrorNoLogonSession;

  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GHashTableIter iter;
  gpointer name = nullptr;
  gpointer text = nullptr;
  g_hash_table_iter_init(&iter, found.attributes.get());
  while (g_hash_table_iter_next(&iter, &name, &text))
    g_variant_builder_add(&attributes, "{ss}", name, text);
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", credential_schema()->name);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Label",
                        g_variant_new_string(record.target_name.c_str()));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                        g_variant_builder_end(&attributes));
  GVariant* secret = secret_service_encode_dbus_secret(found.service.get(), value);
  if (secret == nullptr)
    return kCredErrorInternal;
  g_variant_ref_sink(secret);
  GVariant* args = g_variant_new("(a{sv}@(oayays)b)", &props, secret, TRUE);
  g_variant_unref(secret);
  const Outcome outcome = Prompts::instance().ask(
      p.bus, p.owner, Question::NewItem, record.target_name,
      requesting(p, *collection, kCollectionInterface, "CreateItem", args, "(oo)", code));
  return outcome_code(outcome, code);
}

std::uint32_t lookup(const std::string& service_name, const std::string& target, Lookup& out) {
  std::uint32_t code = kCredOk;
  out.service = connect(out.provider, code);
  if (!out.service)
    return code;
  out.attributes = attributes_for(service_name, target);
  return find_items(out);
}

} // namespace

SecretServiceCredentialManager::SecretServiceCredentialManager(std::string service)
    : service_(std::move(service)) {}

std::uint32_t SecretServiceCredentialManager::read(const std::string& target_name,
                                                   SecretBytes& blob) {
  const CommandScope scope;
  const CallBound bound;
  if (const std::uint32_t refused = CommandScope::refused(); refused != kCredOk)
    return refused;
  Lookup found;
  std::uint32_t code = lookup(service_, target_name, found);
  if (code != kCredOk)
    return code;
  if (found.items.list == nullptr)
    return kCredErrorNotFound;

  SecretItem* item = SECRET_ITEM(found.items.list->data);
  code = open_item(found.provider, item);
  if (code != kCredOk)
    return code;
  GError* raw = nullptr;
  const gboolean loaded = secret_item_load_secret_sync(item, CallBound::cancellable(), &raw);
  ErrorPtr error(raw);
  if (!loaded)
    return failure(found.provider, error.get());
  ValuePtr value(secret_item_get_secret(item));
  if (!value)
    return kCredErrorInternal;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  blob = SecretBytes(bytes, length);
  return kCredOk;
}

std::uint32_t SecretServiceCredentialManager::write(const CredentialRecord& record) {
  const CommandScope scope;
  const CallBound bound;
  if (const std::uint32_t refused = CommandScope::refused(); refused != kCredOk)
    return refused;
  {
    Lookup found;
    std::uint32_t code = lookup(service_, record.target_name, found);
    if (code != kCredOk)
      return code;
    // secret_value_new copies into libsecret's own wiped memory.
    const gchar* data =
        record.blob.empty() ? "" : reinterpret_cast<const gchar*>(record.blob.data());
    ValuePtr value(secret_value_new(data, static_cast<gssize>(record.blob.size()), kContentType));

    // Replace the secret of the existing item, in whichever collection it lives, so one
    // credential stays one item.
    if (found.items.list != nullptr) {
      SecretItem* item = SECRET_ITEM(found.items.list->data);
      code = open_item(found.provider, item);
      if (code != kCredOk)
        return code;
      GError* raw = nullptr;
      const gboolean ok =
          secret_item_set_secret_sync(item, value.get(), CallBound::cancellable(), &raw);
      ErrorPtr error(raw);
      if (!ok)
        return failure(found.provider, error.get());
    } else if (code = create_item(found, record, value.get()); code != kCredOk) {
      return code;
    }
  }
  // A provider may acknowledge a write it did not keep (a dismissed prompt is reported as
  // success; a locked item takes the secret and drops it): only what reads back was written.
  SecretBytes stored;
  if (read(record.target_name, stored) != kCredOk || stored.size() != record.blob.size() ||
      (!stored.empty() && std::memcmp(stored.data(), record.blob.data(), stored.size()) != 0)) {
    return kCredErrorNoLogonSession;
  }
  return kCredOk;
}

std::uint32_t SecretServiceCredentialManager::remove(const std::string& target_name) {
  const CommandScope scope;
  const CallBound bound;
  if (const std::uint32_t refused = CommandScope::refused(); refused != kCredOk)
    return refused;
  Lookup found;
  std::uint32_t code = lookup(service_, target_name, found);
  if (code != kCredOk)
    return code;
  if (found.items.list == nullptr)
    return kCredErrorNotFound;
  // Deleted one by one, so a locked item is reported rather than silently kept.
  for (GList* l = found.items.list; l != nullptr; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    if (code = open_item(found.provider, item); code != kCredOk)
      return code;
    if (code = delete_item(found.provider, item); code != kCredOk)
      return code;
  }
  // Gone only when a new search finds none of it: a provider may keep an item it said it
  // deleted.
  // Where only open collections were searched, only they are searched again.
  ItemList left;
  code = found.open_only
             ? search_open(found.provider, found.service.get(), found.attributes.get(),
                           found.collections, left)
             : search(found.provider, found.service.get(), found.attributes.get(), left);
  if (code != kCredOk)
    return code;
  return left.list == nullptr ? kCredOk : kCredErrorNoLogonSession;
}

} // namespace vt::keychain
