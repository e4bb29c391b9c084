#include "keychain/backends/secret_service/secret_service_credential_manager.hpp"

#include <libsecret/secret.h>

#include <memory>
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
  if (e == nullptr) return kCredErrorInternal;
  if (g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return kCredErrorNoLogonSession;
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
      return kCredErrorNoLogonSession;
    default:
      break;
    }
  }
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CLOSED)) return kCredErrorNoLogonSession;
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

// All items of one credential, unlocked where the store allows it.
std::uint32_t find_items(SecretService* service, GHashTable* attributes, SecretSearchFlags flags,
                         ItemList& items) {
  GError* raw = nullptr;
  items.list = secret_service_search_sync(
      service, credential_schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | flags), nullptr,
      &raw);
  ErrorPtr error(raw);
  if (error) return code_of(error.get());
  return kCredOk;
}

// The connection, the attributes of one credential and its items.
struct Lookup {
  ServicePtr service;
  TablePtr attributes;
  ItemList items;
};

std::uint32_t lookup(const std::string& service_name, const std::string& target,
                     SecretSearchFlags flags, Lookup& out) {
  std::uint32_t code = kCredOk;
  out.service = connect(code);
  if (!out.service) return code;
  out.attributes = attributes_for(service_name, target);
  return find_items(out.service.get(), out.attributes.get(), flags, out.items);
}

}  // namespace

SecretServiceCredentialManager::SecretServiceCredentialManager(std::string service)
    : service_(std::move(service)) {}

std::uint32_t SecretServiceCredentialManager::read(const std::string& target_name,
                                                   SecretBytes& blob) {
  Lookup found;
  const std::uint32_t code = lookup(service_, target_name, SECRET_SEARCH_LOAD_SECRETS, found);
  if (code != kCredOk) return code;
  if (found.items.list == nullptr) return kCredErrorNotFound;

  SecretItem* item = SECRET_ITEM(found.items.list->data);
  ValuePtr value(secret_item_get_secret(item));
  if (!value) {
    // Not loaded by the search: the item's collection stayed locked, or loading failed.
    // Asking again gives the store's own reason.
    GError* raw = nullptr;
    const gboolean loaded = secret_item_load_secret_sync(item, nullptr, &raw);
    ErrorPtr error(raw);
    if (!loaded) return code_of(error.get());
    value.reset(secret_item_get_secret(item));
    if (!value) return kCredErrorInternal;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  blob = SecretBytes(bytes, length);
  return kCredOk;
}

std::uint32_t SecretServiceCredentialManager::write(const CredentialRecord& record) {
  Lookup found;
  const std::uint32_t code = lookup(service_, record.target_name, SECRET_SEARCH_NONE, found);
  if (code != kCredOk) return code;
  // secret_value_new copies into libsecret's own wiped memory.
  const gchar* data = record.blob.empty() ? "" : reinterpret_cast<const gchar*>(record.blob.data());
  ValuePtr value(secret_value_new(data, static_cast<gssize>(record.blob.size()), kContentType));

  // Replace the secret of the existing item, so one credential stays one item.
  GError* raw = nullptr;
  gboolean ok = FALSE;
  if (found.items.list != nullptr) {
    ok = secret_item_set_secret_sync(SECRET_ITEM(found.items.list->data), value.get(), nullptr,
                                     &raw);
  } else {
    ok = secret_service_store_sync(found.service.get(), credential_schema(), found.attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, record.target_name.c_str(),
                                   value.get(), nullptr, &raw);
  }
  ErrorPtr error(raw);
  return ok ? kCredOk : code_of(error.get());
}

std::uint32_t SecretServiceCredentialManager::remove(const std::string& target_name) {
  Lookup found;
  const std::uint32_t code = lookup(service_, target_name, SECRET_SEARCH_NONE, found);
  if (code != kCredOk) return code;
  if (found.items.list == nullptr) return kCredErrorNotFound;
  // Deleted one by one, so a locked item is reported rather than silently kept.
  for (GList* l = found.items.list; l != nullptr; l = l->next) {
    GError* raw = nullptr;
    const gboolean ok = secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &raw);
    ErrorPtr error(raw);
    if (!ok) return code_of(error.get());
  }
  return kCredOk;
}

}  // namespace vt::keychain
