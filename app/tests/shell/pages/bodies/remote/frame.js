"use strict";
// A page of another origin posts a huge body, made here so that no file is needed: a Blob
// (the engine hands the shell a reference) or a typed array (the engine copies it over).
const query = new URLSearchParams(location.search);
const size = Number(query.get("size"));
const bytes = new Uint8Array(size).fill(0x61);
const body = query.get("kind") === "blob" ? new Blob([bytes], { type: "application/json" }) : bytes;
fetch("ipc://localhost/load_session", {
  method: "POST", body, headers: { "Content-Type": "application/json" },
}).then(async (r) => ({ status: r.status, body: JSON.parse(await r.text()) }))
  .then((answer) => parent.postMessage(answer, "*"),
        (e) => parent.postMessage({ error: String(e) }, "*"));
