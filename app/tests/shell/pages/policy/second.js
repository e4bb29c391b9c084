"use strict";
// A page of the app's origin reached by a navigation: it answers as the first did.
window.__VANTREL_IPC__.invoke("tray_set_origin", { origin: "http://127.0.0.1" }).then(
  (v) => "answered " + JSON.stringify(v), (e) => "rejected " + JSON.stringify(e))
  .then((r) => fetch("/second", { method: "POST", body: r }));
