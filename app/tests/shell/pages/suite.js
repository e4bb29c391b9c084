"use strict";
// Drives the shell from the page and posts what it saw to the test's server (/report).
const results = {};
const ipc = window.__VANTREL_IPC__;
const remote = document.body.dataset.remote;

async function attempt(name, fn) {
  try {
    results[name] = { ok: true, value: await fn() };
  } catch (e) {
    results[name] = { ok: false, error: e };
  }
}

function within(ms, promise) {
  return Promise.race([promise, new Promise((_, no) => setTimeout(() => no("timed out"), ms))]);
}

function waitFor(test, ms) {
  return within(ms, new Promise((yes) => {
    const tick = () => (test() ? yes(true) : setTimeout(tick, 20));
    tick();
  }));
}

async function run() {
  results.bridgeKeys = ipc ? Object.keys(ipc).sort() : null;
  results.globals = Object.keys(window).filter((k) => k.startsWith("__")).sort();

  await attempt("roundTrip", () => ipc.invoke("tray_set_pending_count", { count: 3 }));
  await attempt("appVersion", () => ipc.invoke("plugin:app|version", {}));
  await attempt("pathJoin", () => ipc.invoke("plugin:path|join", { paths: ["/a", "b", "../c"] }));
  await attempt("title", () => ipc.invoke("plugin:window|title", { label: "main" }));
  await attempt("innerSize", () => ipc.invoke("plugin:window|inner_size", { label: "main" }));
  await attempt("fromThread", () => ipc.invoke("shell_test_answer_from_thread", {}));
  await attempt("closeToast", () => ipc.invoke("plugin:window|close", { label: "approval-toast" }));
  // A window made by the page, then closed by it (no hook: it goes away).
  await attempt("createWindow", () => ipc.invoke("plugin:webview|create_webview_window", {
    options: { label: "extra", url: "extra.html", title: "extra", width: 300, height: 200, visible: false },
  }));
  await attempt("windowsWithExtra", () => ipc.invoke("plugin:window|get_all_windows", {}));
  await attempt("closeExtra", () => ipc.invoke("plugin:window|close", { label: "extra" }));
  await attempt("windowsAfterClose", () => ipc.invoke("plugin:window|get_all_windows", {}));
  await attempt("badLabel", () => ipc.invoke("plugin:window|create", { options: { label: "no spaces" } }));
  await attempt("errorText", () => ipc.invoke("local_biometric_confirm", { reason: "confirm" }));
  await attempt("missingKey", () => ipc.invoke("tray_set_pending_count", {}));
  await attempt("bytes", () => ipc.invoke("tray_set_pending_count", new Uint8Array([0, 1, 2, 255])));
  await attempt("notFound", () => ipc.invoke("no_such_command", {}));
  await attempt("notGranted", () => ipc.invoke("plugin:window|set_title", { label: "main", value: "x" }));
  await attempt("unsupported", () => ipc.invoke("plugin:tray|new", {}));

  // Events from the page through the framework, and unlisten.
  const pageEvents = [];
  const unlisten = await ipc.listen("page-event", (e) => pageEvents.push(e.payload));
  await ipc.invoke("plugin:event|emit", { event: "page-event", payload: { n: 1 } });
  await waitFor(() => pageEvents.length >= 1, 10000).catch(() => {});
  await unlisten();
  await ipc.invoke("plugin:event|emit", { event: "page-event", payload: { n: 2 } });
  await new Promise((r) => setTimeout(r, 200));
  results.pageEvents = pageEvents;

  // Events from the application's side.
  const nativeEvents = [];
  await ipc.listen("native-event", (e) => nativeEvents.push({ event: e.event, payload: e.payload }));
  await ipc.listen("native-to", (e) => nativeEvents.push({ event: e.event, payload: e.payload }));
  await fetch("/stage", { method: "POST", body: "listening" });
  await waitFor(() => nativeEvents.length >= 2, 10000).catch(() => {});
  await new Promise((r) => setTimeout(r, 200));
  results.nativeEvents = nativeEvents;

  // Content-security policy: a script from another origin and an inline script stay out.
  results.crossScript = await within(10000, new Promise((yes) => {
    const s = document.createElement("script");
    s.src = remote + "/x.js";
    s.onload = () => yes("loaded");
    s.onerror = () => yes("blocked");
    document.head.appendChild(s);
  })).catch((e) => String(e));
  const inline = document.createElement("script");
  inline.textContent = "window.inlineRan = true;";
  document.head.appendChild(inline);
  results.inlineRan = window.inlineRan === true;
  results.xRan = window.crossRan === true;

  // A page of another origin in a frame calls the IPC directly.
  results.remote = await within(10000, new Promise((yes) => {
    window.addEventListener("message", (e) => {
      if (e.origin === remote) yes(e.data);
    });
    const f = document.createElement("iframe");
    f.src = remote + "/frame.html";
    document.body.appendChild(f);
  })).catch((e) => String(e));
}

run()
  .catch((e) => { results.failure = String(e && e.stack ? e.stack : e); })
  .finally(() => {
    document.getElementById("out").textContent = JSON.stringify(results, null, 2);
    fetch("/report", { method: "POST", body: JSON.stringify(results) });
  });
