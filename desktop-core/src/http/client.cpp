#include "http/client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "http/transport_library.hpp"
#include "http/trust_store.hpp"

namespace vt::http {

namespace {

const TransportLibrary& lib() { return transport_library(); }

[[noreturn]] void client_build_failed(const char* what) {
  std::fprintf(stderr, "failed to build HTTP client: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (lib().global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      client_build_failed("curl_global_init");
    // The shared trust store is handed to curl as an OpenSSL store.
    const curl_version_info_data* info = lib().version_info(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr ||
        !std::string_view(info->ssl_version).starts_with("OpenSSL/")) {
      client_build_failed("libcurl does not use OpenSSL");
    }
  });
}

// Proxy environment, read once when the client is built. An empty variable counts as unset.
struct ProxySettings {
  std::string http;
  std::string https;
  std::string all;
  std::string no_proxy;
};

std::string env_first(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0')
      return v;
  }
  return {};
}

ProxySettings proxy_settings_from_env() {
  return ProxySettings{env_first("HTTP_PROXY", "http_proxy"),
                       env_first("HTTPS_PROXY", "https_proxy"), env_first("ALL_PROXY", "all_proxy"),
                       env_first("NO_PROXY", "no_proxy")};
}

const std::string& proxy_for_scheme(const ProxySettings& p, std::string_view scheme) {
  if (scheme == "http" && !p.http.empty())
    return p.http;
  if (scheme == "https" && !p.https.empty())
    return p.https;
  return p.all;
}

// What a failure is reported as. One table maps curl's codes onto these kinds; two rules
// refine it by phase (see transport_error).
enum class FailureKind { Builder, Send, Redirect, Body, Decode };

struct CodeKind {
  CURLcode code;
  FailureKind kind;
};

constexpr CodeKind kCurlFailureKinds[] = {
    // The request cannot be made as given.
    {CURLE_UNSUPPORTED_PROTOCOL, FailureKind::Builder},
    {CURLE_URL_MALFORMAT, FailureKind::Builder},
    {CURLE_NOT_BUILT_IN, FailureKind::Builder},
    {CURLE_BAD_FUNCTION_ARGUMENT, FailureKind::Builder},
    {CURLE_UNKNOWN_OPTION, FailureKind::Builder},
    {CURLE_SETOPT_OPTION_SYNTAX, FailureKind::Builder},
    {CURLE_FAILED_INIT, FailureKind::Builder},
    // Redirect loops.
    {CURLE_TOO_MANY_REDIRECTS, FailureKind::Redirect},
    // The request body could not be supplied, or our sink refused the response body.
    {CURLE_READ_ERROR, FailureKind::Body},
    {CURLE_SEND_FAIL_REWIND, FailureKind::Body},
    {CURLE_WRITE_ERROR, FailureKind::Body},
    {CURLE_PARTIAL_FILE, FailureKind::Body},
    // Content decoding (never enabled, listed so the table is complete).
    {CURLE_BAD_CONTENT_ENCODING, FailureKind::Decode},
    // Connecting, TLS, sending and receiving, the time-out.
    {CURLE_COULDNT_RESOLVE_PROXY, FailureKind::Send},
    {CURLE_COULDNT_RESOLVE_HOST, FailureKind::Send},
    {CURLE_COULDNT_CONNECT, FailureKind::Send},
    {CURLE_WEIRD_SERVER_REPLY, FailureKind::Send},
    {CURLE_HTTP2, FailureKind::Send},
    {CURLE_HTTP2_STREAM, FailureKind::Send},
    {CURLE_HTTP3, FailureKind::Send},
    {CURLE_QUIC_CONNECT_ERROR, FailureKind::Send},
    {CURLE_OUT_OF_MEMORY, FailureKind::Send},
    {CURLE_OPERATION_TIMEDOUT, FailureKind::Send},
    {CURLE_SSL_CONNECT_ERROR, FailureKind::Send},
    {CURLE_PEER_FAILED_VERIFICATION, FailureKind::Send},
    {CURLE_SSL_CERTPROBLEM, FailureKind::Send},
    {CURLE_SSL_CIPHER, FailureKind::Send},
    {CURLE_SSL_CACERT_BADFILE, FailureKind::Send},
    {CURLE_SSL_ISSUER_ERROR, FailureKind::Send},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, FailureKind::Send},
    {CURLE_SSL_INVALIDCERTSTATUS, FailureKind::Send},
    {CURLE_SSL_CLIENTCERT, FailureKind::Send},
    {CURLE_SSL_SHUTDOWN_FAILED, FailureKind::Send},
    {CURLE_SSL_ENGINE_NOTFOUND, FailureKind::Send},
    {CURLE_SSL_ENGINE_SETFAILED, FailureKind::Send},
    {CURLE_SSL_ENGINE_INITFAILED, FailureKind::Send},
    {CURLE_GOT_NOTHING, FailureKind::Send},
    {CURLE_SEND_ERROR, FailureKind::Send},
    {CURLE_RECV_ERROR, FailureKind::Send},
    {CURLE_PROXY, FailureKind::Send},
    {CURLE_AUTH_ERROR, FailureKind::Send},
    {CURLE_INTERFACE_FAILED, FailureKind::Send},
    {CURLE_ABORTED_BY_CALLBACK, FailureKind::Send},
    {CURLE_AGAIN, FailureKind::Send},
    {CURLE_NO_CONNECTION_AVAILABLE, FailureKind::Send},
    {CURLE_UNRECOVERABLE_POLL, FailureKind::Send},
    {CURLE_RECURSIVE_API_CALL, FailureKind::Send},
};

FailureKind failure_kind(CURLcode code) {
  for (const auto& row : kCurlFailureKinds) {
    if (row.code == code)
      return row.kind;
  }
  return FailureKind::Send; // anything else went wrong on the wire
}

const char* kind_text(FailureKind kind) {
  switch (kind) {
  case FailureKind::Builder:
    return "builder error";
  case FailureKind::Send:
    return "error sending request";
  case FailureKind::Redirect:
    return "error following redirect";
  case FailureKind::Body:
    return "request or response body error";
  case FailureKind::Decode:
    return "error decoding response body";
  }
  return "error sending request";
}

HttpError transport(FailureKind kind, std::optional<std::string_view> url) {
  std::string text = kind_text(kind);
  if (url) {
    text += " for url (";
    text += *url;
    text += ")";
  }
  return HttpError::Transport{std::move(text)};
}

// A header value may hold visible bytes, spaces, tabs and non-ASCII bytes; never CR, LF or
// other control bytes, which would let a value split the header block.
bool is_header_value(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return false;
  }
  return true;
}

struct UrlHandle {
  CURLU* u = lib().url();
  ~UrlHandle() { lib().url_cleanup(u); }
};

std::string lower_ascii(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// What redirects are judged by. Host and port are empty where the URL has none.
struct UrlParts {
  std::string scheme; // lower-case
  std::string host;   // lower-case
  std::string port;   // the scheme's default when the URL names none
};

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string url_part(CURLU* u, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (lib().url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr)
    return {};
  std::string out(text);
  lib().free(text);
  return out;
}

// The parts of a URL that parses and has a scheme; nullopt otherwise.
std::optional<UrlParts> parse_url(const std::string& url) {
  UrlHandle h;
  if (h.u == nullptr)
    return std::nullopt;
  if (lib().url_set(h.u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts{lower_ascii(url_part(h.u, CURLUPART_SCHEME, 0)),
                 lower_ascii(url_part(h.u, CURLUPART_HOST, 0)),
                 url_part(h.u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (parts.scheme.empty())
    return std::nullopt;
  return parts;
}

bool is_http_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The redirect codes that are followed. Any other answer, a 3xx with a Location included, is
// the final answer and goes back to the caller as it is.
bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { lib().slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = lib().slist_append(list, line.c_str());
    if (next == nullptr)
      return false;
    list = next;
    return true;
  }
};

// What one transfer collects through curl's callbacks.
struct Exchange {
  CURL* curl = nullptr;
  std::string body;
  bool final_headers = false; // the headers of a response that is not followed are in
  bool body_started = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->body_started = true;
  ex->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim answer): start over.
    ex->body.clear();
    ex->final_headers = false;
    ex->body_started = false;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    lib().easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    ex->final_headers = code >= 200 && !is_followed_redirect(code);
  }
  return size * count;
}

} // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  ClientSettings settings;
  ProxySettings proxy;
  X509_STORE* trust = nullptr; // shared, lives as long as the process

  ~Impl() {
    if (curl != nullptr)
      lib().easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

x509_store_st* HttpClient::verify_store() const { return impl_->trust; }

HttpClient build_http_client() { return build_http_client(ClientSettings{}); }

HttpClient build_http_client(ClientSettings settings) {
  global_init_once();
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->curl = lib().easy_init();
  if (impl->curl == nullptr)
    client_build_failed("curl_easy_init");
  if (settings.trust_anchors_pem || settings.extra_trust_anchors_pem) {
    std::string pem = settings.trust_anchors_pem.value_or("");
    pem += settings.extra_trust_anchors_pem.value_or("");
    impl->trust = trust_store(pem, !settings.trust_anchors_pem);
  } else {
    impl->trust = builtin_trust_store();
  }
  if (impl->trust == nullptr)
    client_build_failed("no trust anchors");
  impl->settings = std::move(settings);
  impl->proxy = proxy_settings_from_env();
  return HttpClient(std::move(impl));
}

std::string_view wire_name(Method method) {
  switch (method) {
  case Method::Get:
    return "GET";
  case Method::Post:
    return "POST";
  case Method::Put:
    return "PUT";
  case Method::Patch:
    return "PATCH";
  case Method::Delete:
    return "DELETE";
  }
  return "GET";
}

namespace {

// Every TLS connection of a client (to the server or to an HTTPS proxy) verifies against the
// client's shared store instead of one parsed for the connection.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
  auto* shared = static_cast<X509_STORE*>(store);
  if (lib().store_up_ref(shared) != 1)
    return CURLE_OUT_OF_MEMORY;
  lib().ssl_ctx_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), shared); // takes that reference
  return CURLE_OK;
}

// Options every transfer of a client gets; set anew for each request after a reset so that
// nothing of one request leaks into the next.
CURLcode apply_client_options(HttpClient::Impl& c) {
  CURL* h = c.curl;
  CURLcode rc = CURLE_OK;
  auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK)
      rc = lib().easy_setopt(h, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(c.settings.timeout.count()));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // send_request follows redirects itself, so that it can judge each one.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Only the built-in roots: no CA file, no CA directory, nothing from the environment.
  set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(c.trust));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  return rc;
}

struct RequestBody {
  std::string_view bytes;
  bool form = false;
};

// One request of an exchange: the first, or one a redirect asks for.
struct Hop {
  Method method;
  std::string url;
  UrlParts parts;
  bool with_body;   // the caller's body goes along
  bool with_bearer; // no hop so far has left the first origin
};

CURLcode perform(HttpClient::Impl& c, const Hop& hop, std::optional<std::string_view> bearer,
                 std::optional<RequestBody> body, Exchange& ex) {
  if (!hop.with_body)
    body.reset();
  HeaderList headers;
  bool headers_ok = headers.add("accept: application/json");
  if (bearer && hop.with_bearer)
    headers_ok = headers_ok && headers.add("authorization: Bearer " + std::string(*bearer));
  if (body) {
    headers_ok =
        headers_ok && headers.add(body->form ? "content-type: application/x-www-form-urlencoded"
                                             : "content-type: application/json; charset=utf-8");
  } else {
    headers_ok = headers_ok && headers.add("Content-Type:"); // drop curl's own for a bare POST
  }
  headers_ok = headers_ok && headers.add("Expect:"); // never wait for 100-continue
  if (!headers_ok)
    return CURLE_FAILED_INIT;

  CURL* h = c.curl;
  lib().easy_reset(h); // keeps the connections, so a same-origin hop can reuse one
  ex.curl = h;
  CURLcode rc = apply_client_options(c);
  auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK)
      rc = lib().easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, hop.url.c_str());
  const std::string& proxy = proxy_for_scheme(c.proxy, hop.parts.scheme);
  set(CURLOPT_PROXY, proxy.c_str()); // "" turns curl's own environment lookup off
  set(CURLOPT_NOPROXY, c.proxy.no_proxy.c_str());
  const std::string method(wire_name(hop.method));
  if (body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->bytes.size()));
    // never NULL: that reads stdin
    set(CURLOPT_POSTFIELDS, body->bytes.empty() ? "" : body->bytes.data());
    if (hop.method != Method::Post)
      set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (hop.method == Method::Post) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  } else {
    set(CURLOPT_HTTPGET, 1L);
    if (hop.method != Method::Get)
      set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &ex);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &ex);
  if (rc != CURLE_OK)
    return rc;
  return lib().easy_perform(h);
}

// The request a redirect asks for, or nullopt when it is refused. Browsers' method rules: 303
// turns every method but GET into GET, 301 and 302 turn POST into GET, both without the body;
// every other redirect repeats the request. The body never goes to another origin and nothing
// goes from https down to http. Once a chain has left the first origin the bearer stays behind,
// also when a later hop comes back to it: the other host chose where that hop goes.
std::optional<Hop> next_hop(const Hop& hop, long status, const std::string& location,
                            const UrlParts& first) {
  auto parts = parse_url(location);
  if (!parts || !is_http_scheme(parts->scheme))
    return std::nullopt;
  if (hop.parts.scheme == "https" && parts->scheme == "http")
    return std::nullopt;
  Hop next{hop.method, location, *parts, hop.with_body,
           hop.with_bearer && same_origin(*parts, first)};
  if ((status == 303 && hop.method != Method::Get) ||
      ((status == 301 || status == 302) && hop.method == Method::Post)) {
    next.method = Method::Get;
    next.with_body = false;
  }
  if (next.with_body && !same_origin(*parts, first))
    return std::nullopt;
  return next;
}

Result<Response, HttpError> exchange(HttpClient& client, Method method, std::string_view url,
                                     std::optional<std::string_view> bearer,
                                     std::optional<RequestBody> body) {
  const std::string url_text(url);
  const auto parts = parse_url(url_text);
  if (!parts)
    return vt::err(transport(FailureKind::Builder, std::nullopt));
  if (!is_http_scheme(parts->scheme))
    return vt::err(transport(FailureKind::Builder, url));
  if (bearer && !is_header_value(*bearer))
    return vt::err(transport(FailureKind::Builder, url));

  HttpClient::Impl& c = client.impl();
  Hop hop{method, url_text, *parts, body.has_value(), true};
  for (int redirects = 0;; ++redirects) {
    Exchange ex;
    const CURLcode rc = perform(c, hop, bearer, body, ex);
    if (rc != CURLE_OK) {
      FailureKind kind = failure_kind(rc);
      // A request refused only once a redirect pointed elsewhere is a redirect failure.
      if (kind == FailureKind::Builder && redirects > 0)
        kind = FailureKind::Redirect;
      // A wire failure once the answer's headers are in happened while reading the body.
      if (kind == FailureKind::Send && (ex.final_headers || ex.body_started)) {
        kind = FailureKind::Body;
      }
      return vt::err(transport(kind, url));
    }
    long code = 0;
    lib().easy_getinfo(c.curl, CURLINFO_RESPONSE_CODE, &code);
    // Set for any 3xx answer with a Location, resolved against the request's URL.
    char* location = nullptr;
    lib().easy_getinfo(c.curl, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr || !is_followed_redirect(code))
      return Response{static_cast<std::uint16_t>(code), std::move(ex.body)};
    if (redirects == MAX_REDIRECTS)
      return vt::err(transport(FailureKind::Redirect, url));
    auto next = next_hop(hop, code, location, *parts);
    if (!next)
      return vt::err(transport(FailureKind::Redirect, url));
    hop = std::move(*next);
  }
}

} // namespace

Result<Response, HttpError> send_request(HttpClient& client, Method method, std::string_view url,
                                         std::optional<std::string_view> bearer,
                                         std::optional<std::string_view> body) {
  std::optional<RequestBody> json;
  if (body)
    json = RequestBody{*body, false};
  return exchange(client, method, url, bearer, json);
}

Result<Response, HttpError> send_request(HttpClient& client, Method method, std::string_view url,
                                         std::optional<std::string_view> bearer, FormBody body) {
  return exchange(client, method, url, bearer, RequestBody{body.bytes, true});
}

} // namespace vt::http
