// Development front end: calls the application's commands through the injected bridge and
// logs every answer and event. The same page serves the main window and the approval toast;
// it switches to the toast view when the toast payload event arrives (sent to the toast only).
"use strict";

const ipc = window.__VANTREL_IPC__;
const $ = (id) => document.getElementById(id);

function log(text, cls) {
  const li = document.createElement("li");
  li.textContent = text;
  if (cls) li.className = cls;
  $("log").prepend(li);
}

async function call(cmd, args) {
  try {
    const result = await ipc.invoke(cmd, args);
    log(`${cmd} -> ${JSON.stringify(result)}`);
    return result;
  } catch (e) {
    log(`${cmd} rejected: ${JSON.stringify(e)}`, "err");
    throw e;
  }
}

function quietly(promise) { promise.catch(() => {}); }

let toastPayload = null;

function showToast(payload) {
  toastPayload = payload;
  $("main-view").hidden = true;
  $("toast-view").hidden = false;
  $("toast-item").textContent = JSON.stringify(payload.item, null, 2);
}

function samplePayload() {
  return {
    item: { request_id: "req-1", payload_hash: "hash-1", payload: { plugin: "demo", action: "send", risk: "low", summary: "Send a test message" } },
    extraCount: 0, origin: $("origin").value, deviceId: "", profileId: "", hostInstance: "",
    approvalMethod: "tap", quietMinutes: 0,
  };
}

function wire() {
  if (!ipc) {
    log("the IPC bridge is missing: this page expects to run inside Vantrel Desktop", "err");
    return;
  }
  for (const b of document.querySelectorAll("button[data-cmd]")) {
    b.addEventListener("click", () => quietly(call(b.dataset.cmd, {})));
  }
  $("list-pending").addEventListener("click", () => quietly(call("list_pending", { origin: $("origin").value })));
  $("sign-in").addEventListener("click", async () => {
    try {
      await call("oauth_start_cmd", { origin: $("origin").value });
      await call("oauth_finish_cmd", { label: "development machine" });
    } catch (_) { /* logged */ }
  });
  $("set-count").addEventListener("click", () => quietly(call("tray_set_pending_count", { count: Number($("count").value) })));
  $("show-toast").addEventListener("click", () => quietly(call("approval_toast_show", { payload: samplePayload() })));
  $("invoke").addEventListener("click", () => {
    let args;
    try { args = JSON.parse($("args").value || "{}"); } catch (e) { log(`arguments are not JSON: ${e}`, "err"); return; }
    quietly(call($("cmd").value, args));
  });

  const decide = (decision) => {
    const requestId = toastPayload && toastPayload.item ? String(toastPayload.item.request_id || "") : "";
    quietly(call("approval_toast_done", { requestId, decision }).then(() => call("approval_toast_hide", {})));
  };
  $("toast-approve").addEventListener("click", () => decide("approved"));
  $("toast-deny").addEventListener("click", () => decide("denied"));
  $("toast-inbox").addEventListener("click", () => {
    const requestId = toastPayload && toastPayload.item ? String(toastPayload.item.request_id || "") : "";
    quietly(call("approval_toast_open_inbox", { requestId }));
  });

  for (const name of ["tray-verdict", "approval-toast-done", "approval-toast-open-inbox"]) {
    ipc.listen(name, (e) => log(`event ${e.event}: ${JSON.stringify(e.payload)}`, "evt"))
      .catch((e) => log(`listen ${name} failed: ${JSON.stringify(e)}`, "err"));
  }
  ipc.listen("approval-toast-payload", (e) => {
    log(`event ${e.event}: ${JSON.stringify(e.payload)}`, "evt");
    showToast(e.payload);
  }).catch((e) => log(`listen failed: ${JSON.stringify(e)}`, "err"));

  // A payload event sent while this page was still loading is gone; the toast window is the
  // small one, so it asks for the stored payload itself.
  if (window.innerWidth <= 420) {
    ipc.invoke("approval_toast_get", {}).then((p) => { if (p) showToast(p); }, () => {});
  } else {
    quietly(call("load_session", {}));
  }
}

wire();
