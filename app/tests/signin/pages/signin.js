"use strict";
// Signs in as the front end does: start (the browser is sent to the broker), finish (waits for
// the browser to come back, then enrols the device), then the session status. A second finish
// shows the sign-in was used up. Posts what it saw to the test's server (/report).
const results = {};
const ipc = window.__VANTREL_IPC__;
const service = document.body.dataset.service;

async function attempt(name, fn) {
  try {
    results[name] = { ok: true, value: await fn() };
  } catch (e) {
    results[name] = { ok: false, error: e };
  }
}

async function run() {
  await attempt("start", () => ipc.invoke("oauth_start_cmd", { origin: service + "/" }));
  await attempt("finish", () => ipc.invoke("oauth_finish_cmd", { label: "Work laptop" }));
  await attempt("session", () => ipc.invoke("load_session", {}));
  await attempt("again", () => ipc.invoke("oauth_finish_cmd", { label: "again" }));
}

run()
  .catch((e) => { results.failure = String(e && e.stack ? e.stack : e); })
  .finally(() => {
    document.getElementById("out").textContent = JSON.stringify(results, null, 2);
    fetch("/report", { method: "POST", body: JSON.stringify(results) });
  });
