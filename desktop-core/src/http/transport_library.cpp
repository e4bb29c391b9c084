/*
 * Builds, once per process, the table of libcurl and OpenSSL functions that the transport calls.
 * On Linux the three libraries are opened with dlopen and each function is looked up by name.
 * Elsewhere the table takes the addresses of the linked functions directly. A library or symbol
 * that cannot be found ends the process through load_failed, so a caller of transport_library
 * never gets a partly filled table.
 */
#include "http/transport_library.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef __linux__
#include <dlfcn.h>
#endif

namespace vt::http {

namespace {

// Flushes before aborting so the message is written out before abort ends the process without
// further cleanup.
[[noreturn]] void load_failed(const std::string& what) {
  std::fprintf(stderr, "failed to build HTTP client: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

#ifdef __linux__

// By soname, as the dynamic linker would have found them; libcurl brings the OpenSSL it uses.
constexpr const char* kCurl = "libcurl.so.4";
constexpr const char* kSsl = "libssl.so.3";
constexpr const char* kCrypto = "libcrypto.so.3";

void* open_library(const char* name) {
  // RTLD_NOW resolves every symbol at load, so a broken library fails here and not on a later
  // call. RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded afterwards.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    load_failed(std::string("cannot load ") + name + ": " + (why != nullptr ? why : "unknown"));
  }
  return handle;
}

// Stores the address of symbol in out, cast to out's own function-pointer type; a missing symbol
// aborts.
template <typename F> void find(void* handle, const char* symbol, F& out) {
  void* address = dlsym(handle, symbol);
  if (address == nullptr)
    load_failed(std::string("missing ") + symbol);
  out = reinterpret_cast<F>(address);
}

TransportLibrary load() {
  void* curl = open_library(kCurl);
  void* ssl = open_library(kSsl);
  void* crypto = open_library(kCrypto);
  TransportLibrary t{};
  find(curl, "curl_global_init", t.global_init);
  find(curl, "curl_version_info", t.version_info);
  find(curl, "curl_easy_init", t.easy_init);
  find(curl, "curl_easy_cleanup", t.easy_cleanup);
  find(curl, "curl_easy_reset", t.easy_reset);
  find(curl, "curl_easy_setopt", t.easy_setopt);
  find(curl, "curl_easy_getinfo", t.easy_getinfo);
  find(curl, "curl_easy_perform", t.easy_perform);
  find(curl, "curl_slist_append", t.slist_append);
  find(curl, "curl_slist_free_all", t.slist_free_all);
  find(curl, "curl_url", t.url);
  find(curl, "curl_url_cleanup", t.url_cleanup);
  find(curl, "curl_url_get", t.url_get);
  find(curl, "curl_url_set", t.url_set);
  find(curl, "curl_free", t.free);
  find(crypto, "BIO_new_mem_buf", t.bio_new_mem_buf);
  find(crypto, "BIO_free", t.bio_free);
  find(crypto, "PEM_read_bio_X509", t.pem_read_bio_x509);
  find(crypto, "X509_free", t.x509_free);
  find(crypto, "X509_STORE_new", t.store_new);
  find(crypto, "X509_STORE_free", t.store_free);
  find(crypto, "X509_STORE_add_cert", t.store_add_cert);
  find(crypto, "X509_STORE_set_flags", t.store_set_flags);
  find(crypto, "X509_STORE_up_ref", t.store_up_ref);
  // SSL_CTX_set_cert_store is the one function taken from libssl; every other entry comes from
  // libcurl or libcrypto.
  find(ssl, "SSL_CTX_set_cert_store", t.ssl_ctx_set_cert_store);
  find(crypto, "ERR_clear_error", t.err_clear_error);
  return t; // the libraries stay loaded for the rest of the process
}

#else

// Here the libraries are linked directly. The list must follow TransportLibrary's field order,
// because aggregate initialisation assigns by position.
TransportLibrary load() {
  return TransportLibrary{&curl_global_init,
                          &curl_version_info,
                          &curl_easy_init,
                          &curl_easy_cleanup,
                          &curl_easy_reset,
                          &curl_easy_setopt,
                          &curl_easy_getinfo,
                          &curl_easy_perform,
                          &curl_slist_append,
                          &curl_slist_free_all,
                          &curl_url,
                          &curl_url_cleanup,
                          &curl_url_get,
                          &curl_url_set,
                          &curl_free,
                          &BIO_new_mem_buf,
                          &BIO_free,
                          &PEM_read_bio_X509,
                          &X509_free,
                          &X509_STORE_new,
                          &X509_STORE_free,
                          &X509_STORE_add_cert,
                          &X509_STORE_set_flags,
                          &X509_STORE_up_ref,
                          &SSL_CTX_set_cert_store,
                          &ERR_clear_error};
}

#endif

} // namespace

// The function-local static is initialised once, and concurrent first callers wait for it, so the
// libraries are loaded a single time.
const TransportLibrary& transport_library() {
  static const TransportLibrary table = load();
  return table;
}

} // namespace vt::http
