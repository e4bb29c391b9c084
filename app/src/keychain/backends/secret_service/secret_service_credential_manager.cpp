#include "keychain/backends/secret_service/secret_service_credential_manager.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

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

// The service connection; failing to reach it at all means no storage access.
ServicePtr connect(std::uint32_t& code) {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (service == nullptr) {
    code = kCredErrorNoLogonSession;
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

// The Locked property as the provider reports it now: libsecret's proxies only see a change
// when a main loop runs, and a provider may report an unlock that did not happen.
std::optional<bool> locked_now(gpointer object, const char* interface_name) {
  GDBusProxy* proxy = G_DBUS_PROXY(object);
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
      g_dbus_proxy_get_object_path(proxy), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface_name, "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  ErrorPtr error(raw);
  if (reply == nullptr)
    return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::optional<bool> locked;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN))
    locked = g_variant_get_boolean(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return locked;
}

constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";

enum class Unlock { AlreadyOpen, Opened, StaysLocked };

// How long an unlock request may wait for its answer. Some providers never report a dialog
// the user closed, and a read must not hang on them.
constexpr guint kUnlockAnswerSeconds = 25;
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

struct PromptWait {
  bool done = false;
  bool dismissed = true;
};

void on_prompt_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)")))
    return;
  gboolean dismissed = TRUE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  g_variant_unref(result);
  wait->dismissed = dismissed != FALSE;
  wait->done = true;
}

gboolean on_prompt_timeout(gpointer data) {
  static_cast<PromptWait*>(data)->done = true; // unanswered counts as dismissed
  return G_SOURCE_REMOVE;
}

// Sends the unlock request and, when the provider prompts, waits on a context of its own for
// the prompt's answer or the time-out, after which the prompt is dismissed. False when the
// request failed or the prompt was dismissed or left unanswered.
bool request_unlock(SecretService* service, gpointer object) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
  gchar* owner = g_dbus_proxy_get_name_owner(proxy);
  const gchar* name = owner != nullptr ? owner : g_dbus_proxy_get_name(proxy);
  const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(object));

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  bool answered = false;
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name, kServicePath, "org.freedesktop.Secret.Service", "Unlock",
      g_variant_new("(@ao)", g_variant_new_objv(&path, 1)), G_VARIANT_TYPE("(aoo)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  ErrorPtr error(raw);
  if (reply != nullptr) {
    const gchar* prompt = nullptr;
    g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
    if (g_strcmp0(prompt, "/") == 0) {
      answered = true;
    } else {
      PromptWait wait;
      const guint subscription = g_dbus_connection_signal_subscribe(
          bus, name, kPromptInterface, "Completed", prompt, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          on_prompt_completed, &wait, nullptr);
      GSource* timeout = g_timeout_source_new_seconds(kUnlockAnswerSeconds);
      g_source_set_callback(timeout, on_prompt_timeout, &wait, nullptr);
      g_source_attach(timeout, context);
      // No reply wanted: the answer is the Completed signal.
      g_dbus_connection_call(bus, name, prompt, kPromptInterface, "Prompt",
                             g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
      while (!wait.done)
        g_main_context_iteration(context, TRUE);
      g_source_destroy(timeout);
      g_source_unref(timeout);
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      if (wait.dismissed) {
        g_dbus_connection_call(bus, name, prompt, kPromptInterface, "Dismiss", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      }
      answered = !wait.dismissed;
    }
    g_variant_unref(reply);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_free(owner);
  return answered;
}

// Asks the provider to unlock a locked item or collection. A dismissed, refused or unanswered
// request, or one the provider reports as done while the object stays locked, leaves it locked.
Unlock unlock(SecretService* service, gpointer object, const char* interface_name,
              bool cached_locked) {
  if (!locked_now(object, interface_name).value_or(cached_locked))
    return Unlock::AlreadyOpen;
  if (!request_unlock(service, object))
    return Unlock::StaysLocked;
  return locked_now(object, interface_name).value_or(true) ? Unlock::StaysLocked : Unlock::Opened;
}

std::uint32_t search(SecretService* service, GHashTable* attributes, ItemList& items) {
  g_list_free_full(items.list, g_object_unref);
  GError* raw = nullptr;
  items.list = secret_service_search_sync(service, credential_schema(), attributes,
                                          SECRET_SEARCH_ALL, nullptr, &raw);
  ErrorPtr error(raw);
  if (error)
    return code_of(error.get());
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
    return code_of(error.get());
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
    return code_of(error.get());
  ValuePtr value(secret_item_get_secret(item));
  if (!value)
    return kCredErrorInternal;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  blob = SecretBytes(bytes, length);
  return kCredOk;
}

std::uint32_t SecretServiceCredentialManager::write(const CredentialRecord& record) {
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
      return code_of(error.get());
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
  Lookup found;
  const std::uint32_t code = lookup(service_, target_name, found);
  if (code != kCredOk)
    return code;
  if (found.items.list == nullptr)
    return kCredErrorNotFound;
  // Deleted one by one, so a locked item is reported rather than silently kept.
  for (GList* l = found.items.list; l != nullptr; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    if (const std::uint32_t opened = open_item(found.service.get(), item); opened != kCredOk)
      return opened;
    GError* raw = nullptr;
    const gboolean ok = secret_item_delete_sync(item, nullptr, &raw);
    ErrorPtr error(raw);
    if (!ok)
      return code_of(error.get());
  }
  return kCredOk;
}

} // namespace vt::keychain
