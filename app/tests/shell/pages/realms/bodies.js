"use strict";
// The body kinds of the realm `g` (a window or a worker), each holding the same JSON text.
// Shared by the page and its worker.
function bodyKinds(g) {
  const text = '{"origin":5}';
  const json = "application/json";
  const bytes = () => new g.TextEncoder().encode(text);
  const file = () => new g.File([text], "args.json", { type: json });
  return {
    blob: () => new g.Blob([text], { type: json }),
    file,
    formData: () => {
      const form = new g.FormData();
      form.append("args", file());
      return form;
    },
    request: () => new g.Request("ipc://localhost/tray_set_origin", {
      method: "POST", body: new g.Blob([text]), headers: { "Content-Type": json },
    }),
    arrayBuffer: () => bytes().buffer,
    typedArray: bytes,
  };
}

// One call through `sender` ("fetch" or "xhr") of the realm `g`: the answer's status and text,
// or what was thrown.
async function send(g, sender, body, headers) {
  const url = "ipc://localhost/tray_set_origin";
  const all = Object.assign({ "Content-Type": "application/json" }, headers || {});
  if (sender === "fetch") {
    try {
      const isRequest = Object.prototype.toString.call(body) === "[object Request]";
      const r = isRequest ? await g.fetch(body)
        : await g.fetch(url, { method: "POST", body, headers: all });
      return r.status + " " + (await r.text());
    } catch (e) {
      return "threw " + String(e);
    }
  }
  return await new Promise((yes) => {
    const x = new g.XMLHttpRequest();
    x.open("POST", url);
    for (const [k, v] of Object.entries(all)) x.setRequestHeader(k, v);
    x.onload = () => yes(x.status + " " + x.responseText);
    x.onerror = () => yes("network error");
    try { x.send(body); } catch (e) { yes("threw " + String(e)); }
  });
}
