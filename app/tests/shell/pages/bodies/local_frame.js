"use strict";
// A frame of the front end's own origin posts a Blob body from its own window.
fetch("ipc://localhost/tray_set_origin", {
  method: "POST", body: new Blob(['{"origin":5}']), headers: { "Content-Type": "application/json" },
}).then(async (r) => ({ status: r.status, body: JSON.parse(await r.text()) }))
  .then((answer) => parent.postMessage(answer, location.origin),
        (e) => parent.postMessage({ error: String(e) }, location.origin));
