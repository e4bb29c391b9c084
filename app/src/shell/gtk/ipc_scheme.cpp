// Answers the page's IPC requests. The engine tells us the calling web view (hence the window
// label) and sets the Origin header itself; what the page says about itself is not used.

#include "shell/gtk/ipc_scheme.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <glib.h>
#include <webkit2/webkit2.h>

#include "config/access.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/ipc_calls.hpp"
#include "json/writer.hpp"

namespace vt::shell::gtk {

namespace {

constexpr std::string_view kPrefix = "ipc://localhost/";

// Holds the engine's request until it is answered on the event-loop thread.
struct PendingRequest {
  WebKitURISchemeRequest* request = nullptr;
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

void finish(WebKitURISchemeRequest* request, const std::string& origin, unsigned status,
            std::string body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!origin.empty())
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                              ("Content-Type, " + std::string(kBodyTokenHeader)).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_error(WebKitURISchemeRequest* request, const std::string& origin, unsigned status,
                  std::string_view message) {
  std::string body;
  json::write_string(body, message);
  finish(request, origin, status, std::move(body));
}

// Answers through the engine's request on the event-loop thread, whichever thread answers.
Responder responder_for(WebKitURISchemeRequest* request, std::string origin, MainThread* main) {
  auto pending = std::make_shared<PendingRequest>();
  pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  pending->origin = std::move(origin);
  return Responder([pending, main](Answer answer) {
    auto deliver = [pending, answer = std::move(answer)]() mutable {
      WebKitURISchemeRequest* r = pending->request;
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
}

// The engine's request while its call waits in the queue; the reference goes with the last
// copy of the queue's callbacks.
struct HeldRequest {
  WebKitURISchemeRequest* request;
  explicit HeldRequest(WebKitURISchemeRequest* r)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;
  ~HeldRequest() { g_object_unref(request); }
};

constexpr const char* kQueueKey = "vantrel-ipc-calls";

// A web view that goes away stops its queue: its calls are dropped unanswered, nobody waits.
void view_gone(gpointer data, GObject* view) {
  auto* queue = static_cast<std::shared_ptr<IpcCallQueue>*>(data);
  g_object_set_data(view, kQueueKey, nullptr);
  (*queue)->close();
  delete queue;
}

// The queue of a web view's admitted calls, made with its first call.
std::shared_ptr<IpcCallQueue> queue_of(WebKitWebView* view) {
  auto* queue =
      static_cast<std::shared_ptr<IpcCallQueue>*>(g_object_get_data(G_OBJECT(view), kQueueKey));
  if (queue == nullptr) {
    queue = new std::shared_ptr<IpcCallQueue>(std::make_shared<IpcCallQueue>(kMaxIpcBodyBytes));
    g_object_set_data(G_OBJECT(view), kQueueKey, queue);
    g_object_weak_ref(G_OBJECT(view), &view_gone, queue);
  }
  return *queue;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<GtkApp*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::string origin = origin_header != nullptr ? origin_header : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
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
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto window = app.find(view);
  if (!window) {
    finish_error(request, origin, 403, config::not_allowed_text(*command));
    return;
  }
  // Who calls and what is all the access check needs: a refused call's body is never read.
  auto decision = app.admit(*command, window->label(), origin);
  if (decision.outcome == config::AccessOutcome::Refused) {
    finish(request, origin, 400, json::write_value(json::Value(std::move(decision.refusal))));
    return;
  }
  // The engine's reader of a body it holds by reference (a Blob's) ends the process, and
  // nothing tells such a body apart before the read: only a frame that has made its body text
  // or bytes sends the token.
  const char* token =
      headers != nullptr ? soup_message_headers_get_one(headers, kBodyTokenHeader.data()) : nullptr;
  if (token == nullptr || token != app.body_token()) {
    finish_error(request, origin, 400, body_without_token_text());
    return;
  }

  const char* type =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  auto held = std::make_shared<HeldRequest>(request);
  auto self = std::static_pointer_cast<GtkApp>(app.shared_from_this());
  IpcCallQueue::Dispatch dispatch = [held, self, outcome = decision.outcome,
                                     command = std::move(*command), label = window->label(),
                                     origin](InvokeBody body) mutable {
    self->dispatch(outcome, std::move(command), std::move(body), std::move(label),
                   responder_for(held->request, origin, &self->main_thread()));
  };
  IpcCallQueue::Refuse refuse = [held, origin](unsigned status, std::string text) {
    finish_error(held->request, origin, status, text);
  };
  // Every admitted call of the view waits its turn, also one without a body.
  queue_of(view)->push_arrived(webkit_uri_scheme_request_get_http_body(request),
                               is_octet_stream(type != nullptr ? type : ""), std::move(dispatch),
                               std::move(refuse));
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

std::string body_without_token_text() {
  return "IPC call refused: only fetch, XMLHttpRequest or __VANTREL_IPC__.invoke of a front-end "
         "page can make one, not a worker or a form";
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

void register_ipc_scheme(GtkApp& app) {
  webkit_web_context_register_uri_scheme(app.web_context(), "ipc", &on_request, &app, nullptr);
}

} // namespace vt::shell::gtk
