#include "shell/gtk/bridge_script.hpp"

#include "json/writer.hpp"

namespace vt::shell::gtk {

namespace {

// invoke: POST ipc://localhost/<command>; bytes go as application/octet-stream, anything
// else as JSON text. A 2xx answer resolves with the parsed JSON, any other rejects with it.
// listen: registers the handler under a page-local id with plugin:event|listen and resolves
// with a function that removes it again. The shell calls __deliver with events.
constexpr std::string_view kBridge = R"JS((function () {
  "use strict";
  if (window.__VANTREL_IPC__) return;
  var handlers = new Map();
  var nextHandler = 1;
  function isBytes(v) { return v instanceof ArrayBuffer || ArrayBuffer.isView(v); }
  function invoke(cmd, args) {
    var body, type;
    if (isBytes(args)) {
      body = args;
      type = "application/octet-stream";
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      type = "application/json";
    }
    return fetch("ipc://localhost/" + encodeURIComponent(String(cmd)), {
      method: "POST", body: body, headers: { "Content-Type": type }
    }).then(function (response) {
      return response.text().then(function (text) {
        var value = text.length ? JSON.parse(text) : null;
        if (response.ok) return value;
        throw value;
      });
    });
  }
  function listen(event, handler) {
    if (typeof handler !== "function")
      return Promise.reject("the event handler must be a function");
    var id = nextHandler++;
    handlers.set(id, handler);
    return invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: id })
      .then(function (eventId) {
        return function unlisten() {
          handlers.delete(id);
          return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
        };
      }, function (error) {
        handlers.delete(id);
        throw error;
      });
  }
  function deliver(handlerId, message) {
    var handler = handlers.get(handlerId);
    if (!handler) return;
    try { handler(message); } catch (e) { console.error(e); }
  }
  var bridge = { invoke: invoke, listen: listen };
  Object.defineProperty(bridge, "__deliver", { value: deliver });
  Object.defineProperty(window, "__VANTREL_IPC__", {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false
  });
})();
)JS";

// The engine holds a Blob body only by reference, which the IPC scheme's reader cannot resolve:
// it ends the application. So a Blob leaves the page as the bytes it holds, with the
// Content-Type it would have had, and a FormData holding one (which the engine cannot turn into
// bytes either) is refused in the page. Other bodies go untouched.
constexpr std::string_view kBodies = R"JS((function (localOrigin) {
  "use strict";
  if (location.origin !== localOrigin) return;
  function isIpc(url) {
    try { return new URL(String(url), location.href).protocol === "ipc:"; } catch (e) { return false; }
  }
  function holdsBlob(form) {
    return Array.from(form.values()).some(function (v) { return v instanceof Blob; });
  }
  var nativeFetch = window.fetch;
  window.fetch = function fetch(input, init) {
    var isRequest = input instanceof Request;
    var body = init != null ? init.body : undefined;
    if (!isIpc(isRequest ? input.url : input))
      return nativeFetch.apply(window, arguments);
    if (body instanceof FormData && holdsBlob(body))
      return Promise.reject(new TypeError(
        "a FormData body holding a Blob or file cannot go to an ipc:// address; send its bytes"));
    if (!isRequest && !(body instanceof Blob))
      return nativeFetch.apply(window, arguments);
    var request;
    try { request = new Request(input, init); } catch (e) { return Promise.reject(e); }
    if (request.method === "GET" || request.method === "HEAD")
      return nativeFetch.call(window, request);
    return request.clone().arrayBuffer().then(function (bytes) {
      return nativeFetch.call(window, new Request(request, { body: bytes }));
    });
  };
  var xhr = XMLHttpRequest.prototype, nativeOpen = xhr.open, nativeSend = xhr.send;
  var toIpc = new WeakSet();
  xhr.open = function open(method, url) {
    if (isIpc(url)) toIpc.add(this); else toIpc.delete(this);
    return nativeOpen.apply(this, arguments);
  };
  xhr.send = function send(body) {
    if (toIpc.has(this) &&
        (body instanceof Blob || (body instanceof FormData && holdsBlob(body))))
      throw new TypeError("a Blob or file body cannot go to an ipc:// address through " +
                          "XMLHttpRequest; send its bytes");
    return nativeSend.apply(this, arguments);
  };
})()JS";

} // namespace

std::string_view bridge_script() { return kBridge; }

std::string ipc_body_script(std::string_view local_origin) {
  std::string js(kBodies);
  json::write_string(js, local_origin);
  js += ");\n";
  return js;
}

std::string event_delivery_script(std::uint32_t handler, std::string_view event_json,
                                  std::uint32_t listener_id, std::string_view payload_json) {
  std::string js = "window.__VANTREL_IPC__&&window.__VANTREL_IPC__.__deliver(";
  js += std::to_string(handler);
  js += ",{event:";
  js += event_json;
  js += ",id:";
  js += std::to_string(listener_id);
  js += ",payload:";
  js += payload_json;
  js += "});";
  return js;
}

} // namespace vt::shell::gtk
