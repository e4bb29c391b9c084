// Answers the page's IPC requests. The engine tells us the calling web view (hence the window
// label) and sets the Origin header itself; what the page says about itself is not used.

#include "shell/gtk/ipc_scheme.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <glib.h>
#include <webkit2/webkit2.h>

#include "config/access.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {

namespace {

constexpr std::string_view kPrefix = "ipc://localhost/";

// Holds the engine's request until it is answered on the event-loop thread.
struct PendingRequest {
  WebKitURISchemeRequest *request = nullptr;
  std::string origin;

  ~PendingRequest() {
    if (request != nullptr)
      g_idle_add(
          [](gpointer r) -> gboolean {
            g_object_unref(r);
            return G_SOURCE_REMOVE;
          },
          request);
  }
};

void finish(WebKitURISchemeRequest *request, const std::string &origin, unsigned status,
            std::string body) {
  GBytes *bytes = g_bytes_new(body.data(), body.size());
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse *response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!origin.empty())
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_error(WebKitURISchemeRequest *request, const std::string &origin, unsigned status,
                  std::string_view message) {
  std::string body;
  json::write_string(body, message);
  finish(request, origin, status, std::move(body));
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest *request) {
  std::vector<std::uint8_t> out;
  GInputStream *stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr)
    return out;
  std::uint8_t chunk[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0)
      break;
    out.insert(out.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return out;
}

void on_request(WebKitURISchemeRequest *request, gpointer data) {
  auto &app = *static_cast<GtkApp *>(data);
  SoupMessageHeaders *headers = webkit_uri_scheme_request_get_http_headers(request);
  const char *origin_header =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::string origin = origin_header != nullptr ? origin_header : "";
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method != nullptr ? method : "";

  if (verb == "OPTIONS") {
    finish(request, origin, 204, std::string());
    return;
  }
  if (verb != "POST") {
    finish_error(request, origin, 405, "IPC calls must use POST");
    return;
  }
  auto command = command_of_ipc_uri(webkit_uri_scheme_request_get_uri(request));
  if (!command) {
    finish_error(request, origin, 400, "invalid IPC address");
    return;
  }
  auto window = app.find(webkit_uri_scheme_request_get_web_view(request));
  if (!window) {
    finish_error(request, origin, 403, config::not_allowed_text(*command));
    return;
  }

  const char *type =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  std::vector<std::uint8_t> bytes = read_body(request);
  InvokeBody body = is_octet_stream(type != nullptr ? type : "")
                        ? InvokeBody::binary(std::move(bytes))
                        : InvokeBody::json(std::string(bytes.begin(), bytes.end()));

  auto pending = std::make_shared<PendingRequest>();
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  pending->origin = origin;
  MainThread *main = &app.main_thread();
  Responder responder([pending, main](Answer answer) {
    auto deliver = [pending, answer = std::move(answer)]() mutable {
      WebKitURISchemeRequest *r = pending->request;
      if (r == nullptr)
        return;
      pending->request = nullptr;
      if (answer.kind == Answer::Kind::Resolved)
        finish(r, pending->origin, 200, std::move(answer.json_text));
      else
        finish(r, pending->origin, 400, json::write_value(answer.error));
      g_object_unref(r);
    };
    if (main->is_current())
      deliver();
    else
      main->post(std::move(deliver));
  });
  app.route(std::move(*command), std::move(body), window->label(), std::move(origin),
            std::move(responder));
}

} // namespace

std::optional<std::string> command_of_ipc_uri(std::string_view uri) {
  if (uri.substr(0, kPrefix.size()) != kPrefix)
    return std::nullopt;
  std::string_view path = uri.substr(kPrefix.size());
  path = path.substr(0, path.find_first_of("?#"));
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 2 >= path.size())
      return std::nullopt;
    int hi = g_ascii_xdigit_value(path[i + 1]);
    int lo = g_ascii_xdigit_value(path[i + 2]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

bool is_octet_stream(std::string_view content_type) {
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
    media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
    media.remove_prefix(1);
  constexpr std::string_view want = "application/octet-stream";
  if (media.size() != want.size())
    return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (g_ascii_tolower(media[i]) != want[i])
      return false;
  }
  return true;
}

void register_ipc_scheme(GtkApp &app) {
  webkit_web_context_register_uri_scheme(app.web_context(), "ipc", &on_request, &app, nullptr);
}

} // namespace vt::shell::gtk
