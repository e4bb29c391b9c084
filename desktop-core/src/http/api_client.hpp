#pragma once
// The service client of one operation: the origin plus its own HTTP client, and the typed
// JSON operations on top of send_request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/error.hpp"
#include "util/result.hpp"

namespace vt::http {

// The base without its trailing "/" characters, then the path, with exactly one "/" in front
// of a path that lacks it. Nothing else is changed.
std::string join_url(std::string_view base, std::string_view path);

// 200 to 299 is success; 401 is Unauthorized; 410 naming "login_enrollment_required" is
// LoginEnrollmentRequired; every other status is Http with the whole body as lossy UTF-8.
Result<void, HttpError> check_response(std::uint16_t status, std::string_view body);

class ApiClient {
 public:
  // ApiClient::new: takes the origin over and drops every trailing "/".
  static ApiClient new_client(std::string origin, HttpClient client);
  // The same for an origin the caller keeps.
  static ApiClient from_base(std::string_view origin, HttpClient client);

  const std::string& base_url() const { return base_url_; }
  HttpClient& client() { return client_; }

 private:
  ApiClient(std::string base_url, HttpClient client);

  std::string base_url_;
  HttpClient client_;
};

}  // namespace vt::http
