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

namespace vt::http {

// Bounds one whole exchange: connecting, sending, waiting and reading the body.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{std::chrono::seconds(30)};

// Internal knobs of build_http_client; the product always uses the defaults.
struct ClientSettings {
  std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
  // PEM roots used in place of the built-in trust anchors (tests bring their own root).
  std::optional<std::string> trust_anchors_pem;
};

class HttpClient {
public:
  HttpClient(HttpClient &&) noexcept;
  HttpClient &operator=(HttpClient &&) noexcept;
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;
  ~HttpClient();

  struct Impl;
  Impl &impl() { return *impl_; }

private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  friend HttpClient build_http_client(ClientSettings settings);
  std::unique_ptr<Impl> impl_;
};

// A new client with the built-in trust anchors, proxies from the proxy environment variables
// (read now), no default headers, no cookies, no decompression and up to 10 redirects.
// A client that cannot be built ends the process.
HttpClient build_http_client();
HttpClient build_http_client(ClientSettings settings);

struct Response {
  std::uint16_t status = 0;
  std::string body;
};

// One exchange. "POST_FORM" sends POST with a form body. Only Transport errors come back;
// the status is the caller's to judge.
Result<Response, HttpError> send_request(HttpClient &client, std::string_view method,
                                         std::string_view url,
                                         std::optional<std::string_view> bearer,
                                         std::optional<std::string_view> body);

} // namespace vt::http
