#include "http/trust_store.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <map>
#include <mutex>
#include <string>

#include "http/transport_library.hpp"
#include "http/trust_anchors.hpp"

namespace vt::http {

namespace {

const TransportLibrary& lib() { return transport_library(); }

// Adds every certificate in the PEM text to the store; returns how many were added.
int add_pem(X509_STORE* store, std::string_view pem) {
  BIO* bio = lib().bio_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr)
    return 0;
  int added = 0;
  while (X509* cert = lib().pem_read_bio_x509(bio, nullptr, nullptr, nullptr)) {
    if (lib().store_add_cert(store, cert) == 1)
      ++added;
    lib().x509_free(cert);
  }
  lib().bio_free(bio);
  // The end of the text leaves a "no start line" error on this thread's queue.
  lib().err_clear_error();
  return added;
}

X509_STORE* new_store() {
  X509_STORE* store = lib().store_new();
  if (store == nullptr)
    return nullptr;
  // The flags curl puts on a store it builds itself: trusted issuers are tried first and any
  // listed certificate may end a chain.
  lib().store_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

} // namespace

// The stores live as long as the process: clients of any thread may hold them at exit.
X509_STORE* builtin_trust_store() {
  static X509_STORE* const store = []() -> X509_STORE* {
    X509_STORE* s = new_store();
    if (s != nullptr && add_pem(s, builtin_trust_anchors()) == 0) {
      lib().store_free(s);
      return nullptr;
    }
    return s;
  }();
  return store;
}

X509_STORE* trust_store(std::string_view pem, bool with_builtin) {
  static std::mutex mutex;
  static auto* const stores = new std::map<std::string, X509_STORE*>();
  std::string key(with_builtin ? "+" : "=");
  key += pem;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = stores->find(key);
  if (it != stores->end())
    return it->second;
  X509_STORE* store = new_store();
  if (store == nullptr)
    return nullptr;
  if (with_builtin)
    add_pem(store, builtin_trust_anchors());
  add_pem(store, pem);
  stores->emplace(std::move(key), store);
  return store;
}

} // namespace vt::http
