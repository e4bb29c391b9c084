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
  var byteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
  function isBytes(v) {
    if (v === null || typeof v !== "object") return false;
    if (ArrayBuffer.isView(v)) return true;
    try { Reflect.apply(byteLength, v, []); return true; } catch (e) { return false; }
  }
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

// The engine holds a Blob body (a File, a FormData holding one, a Request's or a stream's) only
// by reference, and its reader of such a body on an IPC request ends the application. So every
// frame of the front end's origin sends IPC bodies as text or bytes, marked with the app's
// token; the shell reads no body without it. Checks go by brand, not by realm: the page and its
// frames hand each other their objects and functions. An about:blank or srcdoc frame reports
// "null" as location.origin but has, and sends, its creator's origin.
constexpr std::string_view kBodies = R"JS((function (localOrigin, tokenHeader, token) {
  "use strict";
  if (self.origin !== localOrigin) return;
  var apply = Reflect.apply, isView = ArrayBuffer.isView, NativeRequest = Request;
  var NativeHeaders = Headers, NativeURL = URL, NativeTypeError = TypeError;
  function getter(proto, name) { return Object.getOwnPropertyDescriptor(proto, name).get; }
  var blobSize = getter(Blob.prototype, "size");
  var bufferLength = getter(ArrayBuffer.prototype, "byteLength");
  var requestUrl = getter(Request.prototype, "url");
  var requestBody = getter(Request.prototype, "body");
  var requestHeaders = getter(Request.prototype, "headers"), requestClone = Request.prototype.clone;
  var requestBytes = Request.prototype.arrayBuffer, formValues = FormData.prototype.values;
  var formHas = FormData.prototype.has, paramsHas = URLSearchParams.prototype.has;
  var headersSet = Headers.prototype.set, then = Promise.prototype.then;
  function branded(check, v, args) {
    try { apply(check, v, args || []); return true; } catch (e) { return false; }
  }
  function isBlob(v) { return branded(blobSize, v); }
  function isBytes(v) { return isView(v) || branded(bufferLength, v); }
  function isForm(v) { return branded(formHas, v, [""]); }
  function holdsBlob(form) { return Array.from(apply(formValues, form, [])).some(isBlob); }
  function isIpc(url) {
    try { return new NativeURL(String(url), document.baseURI).protocol === "ipc:"; }
    catch (e) { return false; }
  }
  var nativeFetch = self.fetch;
  self.fetch = function fetch(input, init) {
    // A string is never a Request nor a FormData: such a call pays for no brand check.
    var fromRequest = typeof input !== "string" && branded(requestUrl, input);
    if (!isIpc(fromRequest ? apply(requestUrl, input, []) : input))
      return apply(nativeFetch, self, arguments);
    var body = init != null ? init.body : undefined;
    if (typeof body !== "string" && isForm(body) && holdsBlob(body))
      return Promise.reject(new NativeTypeError(
        "a FormData body holding a Blob or file cannot go to an ipc:// address; send its bytes"));
    var request;
    try {
      var given = init != null && init.headers !== undefined ? init.headers
          : fromRequest ? apply(requestHeaders, input, []) : undefined;
      var headers = new NativeHeaders(given);
      apply(headersSet, headers, [tokenHeader, token]);
      var marked = Object.create(init != null ? init : null, { headers: { value: headers } });
      // Text and bytes go as they are; anything else (a Blob, a FormData, a stream, the body of
      // a Request) as the bytes it reads to.
      if (!fromRequest && (body == null || typeof body === "string" || isBytes(body) ||
                           branded(paramsHas, body, [""])))
        return apply(nativeFetch, self, [input, marked]);
      request = new NativeRequest(input, marked);
    } catch (e) { return Promise.reject(e); }
    if (apply(requestBody, request, []) === null) return apply(nativeFetch, self, [request]);
    var read = apply(requestBytes, apply(requestClone, request, []), []);
    return apply(then, read, [function (bytes) {
      return apply(nativeFetch, self, [new NativeRequest(request, { body: bytes })]);
    }]);
  };
  var xhr = XMLHttpRequest.prototype, nativeOpen = xhr.open, nativeSend = xhr.send;
  var nativeSetHeader = xhr.setRequestHeader, toIpc = new WeakSet();
  xhr.open = function open(method, url) {
    if (isIpc(url)) toIpc.add(this); else toIpc.delete(this);
    return apply(nativeOpen, this, arguments);
  };
  xhr.send = function send(body) {
    if (toIpc.has(this)) {
      if (isBlob(body) || (isForm(body) && holdsBlob(body)))
        throw new NativeTypeError("a Blob or file body cannot go to an ipc:// address through " +
                                  "XMLHttpRequest; send its bytes");
      apply(nativeSetHeader, this, [tokenHeader, token]);
    }
    return apply(nativeSend, this, arguments);
  };
})()JS";

} // namespace

std::string_view bridge_script() { return kBridge; }

std::string ipc_body_script(std::string_view local_origin, std::string_view token) {
  std::string js(kBodies);
  json::write_string(js, local_origin);
  js += ',';
  json::write_string(js, kBodyTokenHeader);
  js += ',';
  json::write_string(js, token);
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
