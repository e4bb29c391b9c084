#pragma once
// The service client of one operation: the origin plus its own HTTP client, and the typed
// JSON operations on top of send_request.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/error.hpp"
#include "util/result.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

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

  // GET without a body, the answer read as T.
  template <class T>
  Result<T, HttpError> get_json(std::string_view path, std::optional<std::string_view> bearer) {
    return decode<T>(exchange(Method::Get, path, bearer, std::nullopt));
  }

  // ApiClient::delete: DELETE without a body, the answer read as any JSON value.
  Result<json::Value, HttpError> delete_json(std::string_view path,
                                             std::optional<std::string_view> bearer) {
    return decode<json::Value>(exchange(Method::Delete, path, bearer, std::nullopt));
  }

  // The caller's method with the record written as compact JSON (an empty std::optional
  // sends no body), the answer read as T.
  template <class T, class B>
  Result<T, HttpError> send_json(Method method, std::string_view path,
                                 std::optional<std::string_view> bearer, const B& body) {
    std::optional<std::string> bytes;
    if constexpr (json::detail::is_optional<B>::value) {
      if (body)
        bytes = write_body(*body);
    } else {
      bytes = write_body(body);
    }
    return decode<T>(exchange(method, path, bearer, bytes));
  }
  // The same without a body.
  template <class T>
  Result<T, HttpError> send_json(Method method, std::string_view path,
                                 std::optional<std::string_view> bearer) {
    return decode<T>(exchange(method, path, bearer, std::nullopt));
  }

private:
  ApiClient(std::string base_url, HttpClient client);

  // One exchange judged by check_response; the success body, or the error.
  Result<std::string, HttpError> exchange(Method method, std::string_view path,
                                          std::optional<std::string_view> bearer,
                                          const std::optional<std::string>& body);

  // A record's own writer and reader where it has them, the generic ones otherwise.
  template <class B> static std::string write_body(const B& body) {
    if constexpr (requires {
                    { body.serialize() } -> std::convertible_to<std::string>;
                  }) {
      return body.serialize();
    } else {
      return json::to_text(body);
    }
  }
  template <class T> static Result<T> read_body(std::string_view text) {
    if constexpr (requires {
                    { T::deserialize(text) } -> std::same_as<Result<T>>;
                  }) {
      return T::deserialize(text);
    } else {
      return json::from_text<T>(text);
    }
  }

  template <class T> static Result<T, HttpError> decode(Result<std::string, HttpError> body) {
    if (!body)
      return err(std::move(body).error());
    auto record = read_body<T>(*body);
    if (!record)
      return err(HttpError(HttpError::Decode{std::move(record).error()}));
    return std::move(record).value();
  }

  std::string base_url_;
  HttpClient client_;
};

} // namespace vt::http
