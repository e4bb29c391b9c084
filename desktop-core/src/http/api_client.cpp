/*
 * Joins the stored origin with request paths, sends each request through send_request and sorts
 * the status into success or a typed HttpError. exchange is the single path every typed operation
 * in the header takes before its body is decoded.
 */
#include "http/api_client.hpp"

#include <utility>

#include "text/text.hpp"

namespace vt::http {

std::string join_url(std::string_view base, std::string_view path) {
  std::string url(text::without_trailing_slashes(base));
  if (path.empty() || path.front() != '/')
    url += '/';
  url += path;
  return url;
}

Result<void, HttpError> check_response(std::uint16_t status, std::string_view body) {
  if (status >= 200 && status <= 299)
    return {};
  // 401 is decided before the body is read, so its body is never looked at.
  if (status == 401)
    return err(HttpError(HttpError::Unauthorized{}));
  std::string text = text::from_utf8_lossy(body);
  if (status == 410 && text.find("login_enrollment_required") != std::string::npos) {
    return err(HttpError(HttpError::LoginEnrollmentRequired{}));
  }
  return err(HttpError(HttpError::Http{status, std::move(text)}));
}

ApiClient::ApiClient(std::string base_url, HttpClient client)
    : base_url_(std::move(base_url)), client_(std::move(client)) {}

ApiClient ApiClient::new_client(std::string origin, HttpClient client) {
  // Cuts the origin in place to its stripped length, then gives back the spare capacity.
  origin.resize(text::without_trailing_slashes(origin).size());
  origin.shrink_to_fit();
  return ApiClient(std::move(origin), std::move(client));
}

ApiClient ApiClient::from_base(std::string_view origin, HttpClient client) {
  return new_client(std::string(origin), std::move(client));
}

Result<std::string, HttpError> ApiClient::exchange(Method method, std::string_view path,
                                                   std::optional<std::string_view> bearer,
                                                   const std::optional<std::string>& body) {
  std::optional<std::string_view> bytes;
  // Points at the caller's body, which lives until send_request returns.
  if (body)
    bytes = *body;
  auto response = send_request(client_, method, join_url(base_url_, path), bearer, bytes);
  if (!response)
    return err(std::move(response).error());
  auto checked = check_response(response->status, response->body);
  if (!checked)
    return err(std::move(checked).error());
  return std::move(response->body);
}

} // namespace vt::http
