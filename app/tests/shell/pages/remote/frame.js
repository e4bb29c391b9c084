"use strict";
// A page of another origin: it has no bridge and calls the IPC address itself.
async function call(cmd, args) {
  const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {
    method: "POST", body: JSON.stringify(args), headers: { "Content-Type": "application/json" },
  });
  return { status: r.status, body: JSON.parse(await r.text()) };
}
Promise.all([
  call("tray_set_pending_count", { count: 9 }),
  call("plugin:app|version", {}),
]).then(
  (answers) => parent.postMessage({ bridge: typeof window.__VANTREL_IPC__, answers }, "*"),
  (e) => parent.postMessage({ error: String(e) }, "*"));
