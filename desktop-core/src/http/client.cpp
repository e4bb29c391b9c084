#include "http/client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "http/trust_anchors.hpp"

namespace vt::http {

namespace {

[[noreturn]] void client_build_failed(const char *what) {
  std::fprintf(stderr, "failed to build HTTP client: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      client_build_failed("curl_global_init");
  });
}

// Proxy environment, read once when the client is built. An empty variable counts as unset.
struct ProxySettings {
  std::string http;
  std::string https;
  std::string all;
  std::string no_proxy;
};

std::string env_first(const char *upper, const char *lower) {
  for (const char *name : {upper, lower}) {
    const char *v = std::getenv(name);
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

const std::string &proxy_for_scheme(const ProxySettings &p, std::string_view scheme) {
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
  for (const auto &row : kCurlFailureKinds) {
    if (row.code == code)
      return row.kind;
  }
  return FailureKind::Send; // anything else went wrong on the wire
}

const char *kind_text(FailureKind kind) {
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

// RFC 9110 token characters: what an HTTP method may be made of.
bool is_token(std::string_view s) {
  if (s.empty())
    return false;
  for (unsigned char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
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
  CURLU *u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
};

// The scheme of a URL that parses, lower-case; nullopt when it does not parse.
std::optional<std::string> url_scheme(const std::string &url) {
  UrlHandle h;
  if (h.u == nullptr)
    return std::nullopt;
  if (curl_url_set(h.u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char *scheme = nullptr;
  if (curl_url_get(h.u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return std::nullopt;
  }
  std::string out(scheme);
  curl_free(scheme);
  return out;
}

struct HeaderList {
  curl_slist *list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string &line) {
    curl_slist *next = curl_slist_append(list, line.c_str());
    if (next == nullptr)
      return false;
    list = next;
    return true;
  }
};

// What one transfer collects through curl's callbacks.
struct Exchange {
  CURL *curl = nullptr;
  std::string body;
  bool final_headers = false; // the headers of a response that is not followed are in
  bool body_started = false;
};

size_t on_body(char *data, size_t size, size_t count, void *user) {
  auto *ex = static_cast<Exchange *>(user);
  ex->body_started = true;
  ex->body.append(data, size * count);
  return size * count;
}

size_t on_header(char *data, size_t size, size_t count, void *user) {
  auto *ex = static_cast<Exchange *>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim answer): start over.
    ex->body.clear();
    ex->final_headers = false;
    ex->body_started = false;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    ex->final_headers = code >= 200 && !(code >= 300 && code < 400);
  }
  return size * count;
}

} // namespace

struct HttpClient::Impl {
  CURL *curl = nullptr;
  ClientSettings settings;
  ProxySettings proxy;

  ~Impl() {
    if (curl != nullptr)
      curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient &&) noexcept = default;
HttpClient &HttpClient::operator=(HttpClient &&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpClient build_http_client() { return build_http_client(ClientSettings{}); }

HttpClient build_http_client(ClientSettings settings) {
  global_init_once();
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr)
    client_build_failed("curl_easy_init");
  impl->settings = std::move(settings);
  impl->proxy = proxy_settings_from_env();
  return HttpClient(std::move(impl));
}

namespace {

// Options every transfer of a client gets; set anew for each request after a reset so that
// nothing of one request leaks into the next.
CURLcode apply_client_options(HttpClient::Impl &c) {
  CURL *h = c.curl;
  const std::string_view anchors = c.settings.trust_anchors_pem
                                       ? std::string_view(*c.settings.trust_anchors_pem)
                                       : builtin_trust_anchors();
  curl_blob blob{const_cast<char *>(anchors.data()), anchors.size(), CURL_BLOB_COPY};
  CURLcode rc = CURLE_OK;
  auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK)
      rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(c.settings.timeout.count()));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Only the built-in roots: no CA file, no CA directory, nothing from the environment.
  set(CURLOPT_CAINFO, static_cast<char *>(nullptr));
  set(CURLOPT_CAPATH, static_cast<char *>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &blob);
  set(CURLOPT_PROXY_CAINFO, static_cast<char *>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<char *>(nullptr));
  set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  return rc;
}

} // namespace

Result<Response, HttpError> send_request(HttpClient &client, std::string_view method,
                                         std::string_view url,
                                         std::optional<std::string_view> bearer,
                                         std::optional<std::string_view> body) {
  const bool form = method == "POST_FORM";
  const std::string http_method = form ? std::string("POST") : std::string(method);
  if (!is_token(http_method))
    return vt::err(HttpError(HttpError::Transport{"method: invalid HTTP method"}));

  const std::string url_text(url);
  const auto scheme = url_scheme(url_text);
  if (!scheme)
    return vt::err(transport(FailureKind::Builder, std::nullopt));
  if (*scheme != "http" && *scheme != "https")
    return vt::err(transport(FailureKind::Builder, url));
  if (bearer && !is_header_value(*bearer))
    return vt::err(transport(FailureKind::Builder, url));

  HeaderList headers;
  bool headers_ok = headers.add("accept: application/json");
  if (bearer)
    headers_ok = headers_ok && headers.add("authorization: Bearer " + std::string(*bearer));
  if (body) {
    headers_ok = headers_ok && headers.add(form ? "content-type: application/x-www-form-urlencoded"
                                                : "content-type: application/json; charset=utf-8");
  } else {
    headers_ok = headers_ok && headers.add("Content-Type:"); // drop curl's own for a bare POST
  }
  headers_ok = headers_ok && headers.add("Expect:"); // never wait for 100-continue
  if (!headers_ok)
    return vt::err(transport(FailureKind::Builder, url));

  HttpClient::Impl &c = client.impl();
  CURL *h = c.curl;
  curl_easy_reset(h);
  Exchange ex;
  ex.curl = h;
  CURLcode rc = apply_client_options(c);
  auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK)
      rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, url_text.c_str());
  const std::string &proxy = proxy_for_scheme(c.proxy, *scheme);
  set(CURLOPT_PROXY, proxy.c_str()); // "" turns curl's own environment lookup off
  set(CURLOPT_NOPROXY, c.proxy.no_proxy.c_str());
  if (body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    set(CURLOPT_POSTFIELDS, body->empty() ? "" : body->data()); // never NULL: that reads stdin
    if (http_method != "POST")
      set(CURLOPT_CUSTOMREQUEST, http_method.c_str());
  } else if (http_method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  } else if (http_method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_HTTPGET, 1L);
    if (http_method != "GET")
      set(CURLOPT_CUSTOMREQUEST, http_method.c_str());
  }
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &ex);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &ex);
  if (rc != CURLE_OK)
    return vt::err(transport(failure_kind(rc), url));

  rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    FailureKind kind = failure_kind(rc);
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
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
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return Response{static_cast<std::uint16_t>(code), std::move(ex.body)};
}

} // namespace vt::http
