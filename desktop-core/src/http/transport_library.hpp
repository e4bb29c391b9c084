#pragma once
// The transport's libraries (libcurl and the OpenSSL it runs on), reached through one table. On
// Linux they are loaded with the first client or trust store, not at process start: an app that
// has made no service call yet does not carry them.

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace vt::http {

struct TransportLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_version_info) version_info;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_set) url_set;
  decltype(&curl_free) free;

  decltype(&BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&BIO_free) bio_free;
  decltype(&PEM_read_bio_X509) pem_read_bio_x509;
  decltype(&X509_free) x509_free;
  decltype(&X509_STORE_new) store_new;
  decltype(&X509_STORE_free) store_free;
  decltype(&X509_STORE_add_cert) store_add_cert;
  decltype(&X509_STORE_set_flags) store_set_flags;
  decltype(&X509_STORE_up_ref) store_up_ref;
  decltype(&SSL_CTX_set_cert_store) ssl_ctx_set_cert_store;
  decltype(&ERR_clear_error) err_clear_error;
};

// The table, loaded by the first caller (thread-safe). A library that cannot be loaded ends the
// process with "failed to build HTTP client: ..." on standard error, as a client that cannot be
// built does.
const TransportLibrary& transport_library();

} // namespace vt::http
