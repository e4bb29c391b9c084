#include "keychain/backends/secret_service/secret_service_credential_manager.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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
      g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return kCredErrorNoLogonSession;
  return kCredErrorInternal;
}

// No reply within the bus time-out: the provider is busy (its own dialog) or hung.
bool no_answer(const GError* e) {
  return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// The code of a failed call. A provider that did not answer is not asked again in this command:
// each further call would wait as long.
std::uint32_t failure(const GError* e) {
  if (no_answer(e))
    CommandScope::refuse(kCredErrorNoLogonSession);
  return code_of(e);
}

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

// The service connection; failing to reach it at all means no storage access. libsecret's first
// connection waits on the provider twice (its properties, then the session) and would take two
// bus time-outs on a hung provider, so one call of our own goes first.
ServicePtr connect(std::uint32_t& code) {
  code = kCredErrorNoLogonSession;
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (bus == nullptr)
    return nullptr;
  GVariant* probe = g_dbus_connection_call_sync(
      bus, kSecretsName, kServicePath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kServiceInterface, "Collections"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &raw);
  error.reset(raw);
  g_object_unref(bus);
  if (probe != nullptr)
    g_variant_unref(probe);
  else if (failure(error.get()) == kCredErrorNoLogonSession)
    return nullptr;

  raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  error.reset(raw);
  if (service == nullptr) {
    if (error)
      (void)failure(error.get());
    return nullptr;
  }
  code = kCredOk;
  return ServicePtr(service);
}

TablePtr attributes_for(const std::string& service, const std::string& target) {
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(t, g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(t, g_strdup("target"), g_strdup(target.c_str()));
  return TablePtr(t);
}

// The provider's connection that answers for the service: prompts and their signals are its.
std::string owner_of(SecretService* service) {
  gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
  std::string out = owner != nullptr ? owner : kSecretsName;
  g_free(owner);
  return out;
}

// The Locked property as the provider reports it now: libsecret's proxies only see a change
// when a main loop runs, and a provider may report an unlock that did not happen. None when it
// could not be read.
std::optional<bool> locked_now(gpointer object, const char* interface_name) {
  GDBusProxy* proxy = G_DBUS_PROXY(object);
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
      g_dbus_proxy_get_object_path(proxy), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface_name, "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  ErrorPtr error(raw);
  if (reply == nullptr) {
    (void)failure(error.get());
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::optional<bool> locked;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN))
    locked = g_variant_get_boolean(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return locked;
}

// ---- prompts ------------------------------------------------------------------------------
//
// A prompt is answered by its Completed signal. How long one may wait for it: some providers
// never report a dialog the user closed, and a command must not hang on them.
constexpr guint kPromptAnswerSeconds = 25;

struct PromptWait {
  bool done = false;
  bool dismissed = true;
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
  g_variant_unref(result);
  wait.dismissed = dismissed != FALSE;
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

// One prompt of ours on the bus, with its subscription to Completed.
struct ShownPrompt {
  GDBusConnection* bus = nullptr;
  std::string owner;
  std::string path;
  guint subscription = 0;
  WaitRef wait = std::make_shared<PromptWait>();
};

enum class Answer { Done, Refused, Unanswered };

Answer answer_of(const PromptWait& wait) {
  if (!wait.done)
    return Answer::Unanswered;
  return wait.dismissed ? Answer::Refused : Answer::Done;
}

// Prompts are shown and answered one at a time, on a context of their own that only these calls
// run. A prompt left standing keeps its subscription there, so a later request still learns how
// it ended.
class Prompts {
public:
  static Prompts& instance() {
    static Prompts* prompts = new Prompts(); // lives as long as the process
    return *prompts;
  }

  // Sends the unlock request for object_path and, when the provider prompts, waits a bounded
  // time for the answer. An unanswered unlock prompt is never dismissed: gnome-keyring aborts
  // when a prompt whose dialog is showing is dismissed, and with its dialog queued behind
  // another. It stays standing instead, and the next request waits on it rather than queueing
  // a second one behind it (gnome-keyring's queue stalls for good once two wait behind a
  // dialog the user cancels).
  Answer unlock(GDBusConnection* bus, const std::string& owner, const char* object_path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const ContextPush push(context_);
    drain();
    // A standing prompt that ended meanwhile is done with: this request asks afresh.
    if (standing_ && (standing_->wait->done || standing(owner) == Standing::Gone))
      forget_standing();
    if (CommandScope::refused() != kCredOk)
      return Answer::Unanswered;
    if (standing_) {
      wait_for(*standing_);
      const Answer answer = answer_of(*standing_->wait);
      if (answer != Answer::Unanswered)
        forget_standing();
      return answer;
    }

    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, owner.c_str(), kServicePath, kServiceInterface, "Unlock",
        g_variant_new("(@ao)", g_variant_new_objv(&object_path, 1)), G_VARIANT_TYPE("(aoo)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    ErrorPtr error(raw);
    if (reply == nullptr) {
      (void)failure(error.get());
      return Answer::Refused;
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(@ao&o)", nullptr, &path);
    const std::string prompt = path;
    g_variant_unref(reply);
    if (prompt == "/")
      return Answer::Done;

    auto shown = show(bus, owner, prompt);
    wait_for(*shown);
    const Answer answer = answer_of(*shown->wait);
    if (answer == Answer::Unanswered)
      standing_ = std::move(shown);
    else
      finish(*shown);
    return answer;
  }

  // Drives a prompt that confirms a delete, with the same bounded wait. One left unanswered is
  // not dismissed either: KeePassXC quits when its dialog is closed just after a Dismiss.
  Answer confirm(GDBusConnection* bus, const std::string& owner, const std::string& prompt) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const ContextPush push(context_);
    auto shown = show(bus, owner, prompt);
    wait_for(*shown);
    const Answer answer = answer_of(*shown->wait);
    finish(*shown);
    return answer;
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
    // Subscribed before the Prompt call, so an answer that comes at once is not missed.
    shown->subscription = g_dbus_connection_signal_subscribe(
        bus, owner.c_str(), kPromptInterface, "Completed", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_prompt_completed, new WaitRef(shown->wait), release_wait);
    g_dbus_connection_call(bus, owner.c_str(), path.c_str(), kPromptInterface, "Prompt",
                           g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_prompt_called, new WaitRef(shown->wait));
    return shown;
  }

  void wait_for(const ShownPrompt& shown) {
    bool timed_out = false;
    GSource* timeout = g_timeout_source_new_seconds(kPromptAnswerSeconds);
    g_source_set_callback(timeout, on_prompt_timeout, &timed_out, nullptr);
    g_source_attach(timeout, context_);
    while (!shown.wait->done && !timed_out)
      g_main_context_iteration(context_, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }

  void finish(ShownPrompt& shown) {
    g_dbus_connection_signal_unsubscribe(shown.bus, shown.subscription);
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
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    ErrorPtr error(raw);
    if (reply == nullptr) {
      (void)failure(error.get());
      return no_answer(error.get()) ? Standing::Yes : Standing::Gone;
    }
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    const bool there = std::strstr(xml, kPromptInterface) != nullptr;
    g_variant_unref(reply);
    return there ? Standing::Yes : Standing::Gone;
  }

  std::mutex mutex_;
  GMainContext* context_;
  std::unique_ptr<ShownPrompt> standing_; // an unlock prompt left unanswered
};

enum class Unlock { AlreadyOpen, Opened, StaysLocked };

// Asks the provider to unlock a locked item or collection. A dismissed, refused or unanswered
// request, or one the provider reports as done while the object stays locked, leaves it locked,
// and the command asks nothing more.
Unlock unlock(SecretService* service, gpointer object, const char* interface_name,
              bool cached_locked) {
  const std::optional<bool> locked = locked_now(object, interface_name);
  if (CommandScope::refused() != kCredOk)
    return Unlock::StaysLocked;
  if (!locked.value_or(cached_locked))
    return Unlock::AlreadyOpen;
  const Answer answer = Prompts::instance().unlock(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), owner_of(service),
      g_dbus_proxy_get_object_path(G_DBUS_PROXY(object)));
  if (answer == Answer::Done && !locked_now(object, interface_name).value_or(true))
    return Unlock::Opened;
  CommandScope::refuse(kCredErrorNoLogonSession);
  return Unlock::StaysLocked;
}

std::uint32_t search(SecretService* service, GHashTable* attributes, ItemList& items) {
  g_list_free_full(items.list, g_object_unref);
  items.list = nullptr;
  GError* raw = nullptr;
  items.list = secret_service_search_sync(service, credential_schema(), attributes,
                                          SECRET_SEARCH_ALL, nullptr, &raw);
  ErrorPtr error(raw);
  if (error)
    return failure(error.get());
  return kCredOk;
}

// All items of one credential. Some providers hide the items of a locked collection, and some
// ask to unlock it again for every search, so a locked default collection is unlocked first,
// with one question; when it stays locked the store is out of reach rather than empty.
std::uint32_t find_items(SecretService* service, GHashTable* attributes, ItemList& items) {
  GError* raw = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
  ErrorPtr error(raw);
  if (error)
    return failure(error.get());
  if (collection != nullptr) {
    const Unlock state = unlock(service, collection, kCollectionInterface,
                                secret_collection_get_locked(collection) != FALSE);
    g_object_unref(collection);
    if (state == Unlock::StaysLocked)
      return kCredErrorNoLogonSession;
  }
  return search(service, attributes, items);
}

// An item whose secret may be read or replaced: unlocked first, no storage access if it stays
// locked (a locked item may be handed out with an empty secret, or take a write and drop it).
std::uint32_t open_item(SecretService* service, SecretItem* item) {
  const Unlock state = unlock(service, item, kItemInterface, secret_item_get_locked(item) != FALSE);
  return state == Unlock::StaysLocked ? kCredErrorNoLogonSession : kCredOk;
}

// Deletes one item over the bus, driving the confirmation some providers ask for: libsecret
// reports a declined confirmation as a delete, and waits for ever on one left open.
std::uint32_t delete_item(SecretService* service, SecretItem* item) {
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  const std::string owner = owner_of(service);
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, owner.c_str(), g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), kItemInterface,
      "Delete", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  ErrorPtr error(raw);
  if (reply == nullptr)
    return failure(error.get());
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  const std::string prompt = path;
  g_variant_unref(reply);
  if (prompt == "/")
    return kCredOk;
  if (Prompts::instance().confirm(bus, owner, prompt) == Answer::Done)
    return kCredOk;
  CommandScope::refuse(kCredErrorNoLogonSession);
  return kCredErrorNoLogonSession;
}

// The connection, the attributes of one credential and its items.
struct Lookup {
  ServicePtr service;
  TablePtr attributes;
  ItemList items;
};

std::uint32_t lookup(const std::string& service_name, const std::string& target, Lookup& out) {
  std::uint32_t code = kCredOk;
  out.service = connect(code);
  if (!out.service)
    return code;
  out.attributes = attributes_for(service_name, target);
  return find_items(out.service.get(), out.attributes.get(), out.items);
}

} // namespace

SecretServiceCredentialManager::SecretServiceCredentialManager(std::string service)
    : service_(std::move(service)) {}

std::uint32_t SecretServiceCredentialManager::read(const std::string& target_name,
                                                   SecretBytes& blob) {
  const CommandScope scope;
  if (const std::uint32_t refused = CommandScope::refused(); refused != kCredOk)
    return refused;
  Lookup found;
  std::uint32_t code = lookup(service_, target_name, found);
  if (code != kCredOk)
    return code;
  if (found.items.list == nullptr)
    return kCredErrorNotFound;

  SecretItem* item = SECRET_ITEM(found.items.list->data);
  code = open_item(found.service.get(), item);
  if (code != kCredOk)
    return code;
  GError* raw = nullptr;
  const gboolean loaded = secret_item_load_secret_sync(item, nullptr, &raw);
  ErrorPtr error(raw);
  if (!loaded)
    return failure(error.get());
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

    // Replace the secret of the existing item, so one credential stays one item.
    GError* raw = nullptr;
    gboolean ok = FALSE;
    if (found.items.list != nullptr) {
      SecretItem* item = SECRET_ITEM(found.items.list->data);
      code = open_item(found.service.get(), item);
      if (code != kCredOk)
        return code;
      ok = secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
    } else {
      ok = secret_service_store_sync(found.service.get(), credential_schema(),
                                     found.attributes.get(), SECRET_COLLECTION_DEFAULT,
                                     record.target_name.c_str(), value.get(), nullptr, &raw);
    }
    ErrorPtr error(raw);
    if (!ok)
      return failure(error.get());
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
    if (code = open_item(found.service.get(), item); code != kCredOk)
      return code;
    if (code = delete_item(found.service.get(), item); code != kCredOk)
      return code;
  }
  // Gone only when a new search finds none of it: a provider may keep an item it said it
  // deleted.
  ItemList left;
  if (code = search(found.service.get(), found.attributes.get(), left); code != kCredOk)
    return code;
  return left.list == nullptr ? kCredOk : kCredErrorNoLogonSession;
}

} // namespace vt::keychain
