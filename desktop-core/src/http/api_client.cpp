#include "http/api_client.hpp"

#include <utility>

namespace vt::http {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string join_url(std::string_view base, std::string_view path) {
  std::string url(without_trailing_slashes(base));
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

ApiClient::ApiClient(std::string base_url, HttpClient client)
    : base_url_(std::move(base_url)), client_(std::move(client)) {}

ApiClient ApiClient::new_client(std::string origin, HttpClient client) {
  origin.resize(without_trailing_slashes(origin).size());
  origin.shrink_to_fit();
  return ApiClient(std::move(origin), std::move(client));
}

ApiClient ApiClient::from_base(std::string_view origin, HttpClient client) {
  return new_client(std::string(origin), std::move(client));
}

}  // namespace vt::http
