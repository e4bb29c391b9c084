#pragma once
// The blocking HTTP client of one operation and the one-request primitive under the API client.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/error.hpp"
#include "util/result.hpp"

// OpenSSL's X509_STORE, named here without OpenSSL's headers.
struct x509_store_st;

namespace vt::http {

// Bounds one whole exchange: connecting, sending, waiting and reading the body.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{std::chrono::seconds(30)};

// Redirects followed within one exchange; one more is an error.
inline constexpr int MAX_REDIRECTS = 10;

// The methods the service API is called with.
enum class Method { Get, Post, Put, Patch, Delete };

// The token that goes on the request line: "GET", "POST", "PUT", "PATCH" or "DELETE".
std::string_view wire_name(Method method);

// Body bytes the caller encoded as a form: sent as application/x-www-form-urlencoded. Every
// other body is sent as JSON.
struct FormBody {
  std::string_view bytes;
};

// Internal knobs of build_http_client; the product always uses the defaults.
struct ClientSettings {
  std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
  // PEM roots used in place of the built-in trust anchors (tests bring their own root).
  std::optional<std::string> trust_anchors_pem;
  // PEM roots trusted besides the built-in ones (the benchmark's test root).
  std::optional<std::string> extra_trust_anchors_pem;
};

class HttpClient {
public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  struct Impl;
  Impl& impl() { return *impl_; }

  // The certificate store the client verifies servers against: one of the shared stores, not
  // the client's own. For tests, which check that clients share one parse of their roots.
  x509_store_st* verify_store() const;

private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  friend HttpClient build_http_client(ClientSettings settings);
  std::unique_ptr<Impl> impl_;
};

// A new client with the built-in trust anchors (parsed once per process and shared by every
// client), proxies from the proxy environment variables (read now), no default headers, no
// cookies and no decompression. A client that cannot be built ends the process.
HttpClient build_http_client();
HttpClient build_http_client(ClientSettings settings);

struct Response {
  std::uint16_t status = 0;
  std::string body;
};

// One exchange, a JSON body if any. Only 301, 302, 303, 307 and 308 are followed (any other
// answer comes back as it is), up to MAX_REDIRECTS, never from https to http and never with the
// body to another origin (scheme, host or port); the bearer goes only on hops that have not yet
// left the origin of `url`. Only Transport errors come back; the status is the caller's to
// judge.
Result<Response, HttpError> send_request(HttpClient& client, Method method, std::string_view url,
                                         std::optional<std::string_view> bearer,
                                         std::optional<std::string_view> body);
// The same with a form body.
Result<Response, HttpError> send_request(HttpClient& client, Method method, std::string_view url,
                                         std::optional<std::string_view> bearer, FormBody body);

} // namespace vt::http
