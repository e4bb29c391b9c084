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

// What the last load_session and list_pending answered.
let session = null;
let pending = [];

function picked() {
  const checked = document.querySelector("input[name=pick]:checked");
  return checked ? pending[Number(checked.value)] : pending[0];
}

function showPending() {
  const list = $("pending");
  list.textContent = "";
  pending.forEach((item, i) => {
    const p = item.payload || {};
    const li = document.createElement("li");
    const label = document.createElement("label");
    const radio = document.createElement("input");
    radio.type = "radio";
    radio.name = "pick";
    radio.value = String(i);
    radio.checked = i === 0;
    const risk = document.createElement("span");
    risk.className = "risk";
    risk.textContent = String(p.risk_label || p.risk_class || "");
    label.append(radio, " ", risk, ` ${p.summary || ""} (${item.request_id})`);
    li.append(label);
    list.append(li);
  });
}

async function loadSession() {
  session = await call("load_session", {});
  return session;
}

async function listPending() {
  const list = await call("list_pending", { origin: $("origin").value });
  pending = Array.isArray(list.items) ? list.items : [];
  showPending();
  return list;
}

async function submitVerdict(decision) {
  const item = picked();
  if (!item) {
    log("no pending request picked: call list_pending first", "err");
    return;
  }
  const device = (session && session.device) || {};
  const p = item.payload || {};
  const args = {
    origin: $("origin").value,
    deviceId: String(device.device_id || ""),
    requestId: String(item.request_id || ""),
    payloadHash: String(item.payload_hash || ""),
    profileId: String(item.profile_id || device.profile_id || ""),
    hostInstance: String(item.host_instance || device.host_instance || ""),
    nonce: String(p.nonce || ""),
    decision,
    remember: $("remember").checked,
    quietMinutes: Number($("quiet").value) || 0,
    plugin: String(p.plugin || p.tool || ""),
    tool: String(p.action || ""),
  };
  await call("submit_verdict_cmd", args);
  await listPending();
}

async function pushTray() {
  await call("tray_set_pending_items", { items: pending });
  await call("tray_set_pending_count", { count: pending.length });
}

function quietly(promise) { promise.catch(() => {}); }

let toastPayload = null;

function showToast(payload) {
  toastPayload = payload;
  $("main-view").hidden = true;
  $("toast-view").hidden = false;
  $("toast-item").textContent = JSON.stringify(payload.item, null, 2);
}

// The picked request as the toast shows it, or a sample one before anything was listed.
function toastPayloadOf(item) {
  const device = (session && session.device) || {};
  const shown = item || { request_id: "req-1", payload_hash: "hash-1", payload: { plugin: "demo", action: "send", risk_label: "WRITE", summary: "Send a test message" } };
  return {
    item: shown, extraCount: Math.max(0, pending.length - 1), origin: $("origin").value,
    deviceId: String(device.device_id || ""), profileId: String(shown.profile_id || device.profile_id || ""),
    hostInstance: String(shown.host_instance || device.host_instance || ""),
    approvalMethod: "tap", quietMinutes: Number($("quiet").value) || 0,
  };
}

function wire() {
  if (!ipc) {
    log("the IPC bridge is missing: this page expects to run inside Vantrel Desktop", "err");
    return;
  }
  for (const b of document.querySelectorAll("button[data-cmd]")) {
    b.addEventListener("click", () => quietly(b.dataset.cmd === "load_session" ? loadSession() : call(b.dataset.cmd, {})));
  }
  $("list-pending").addEventListener("click", () => quietly(listPending()));
  // The system browser opens the broker; the finish waits for it to come back to the
  // application's loopback address, then enrols this device.
  $("sign-in").addEventListener("click", () => quietly((async () => {
    await call("oauth_start_cmd", { origin: $("origin").value });
    await call("oauth_finish_cmd", { label: "development machine" });
    await loadSession();
  })()));
  $("approve").addEventListener("click", () => quietly(submitVerdict("approve")));
  $("deny").addEventListener("click", () => quietly(submitVerdict("deny")));
  $("push-tray").addEventListener("click", () => quietly(pushTray()));
  $("set-count").addEventListener("click", () => quietly(call("tray_set_pending_count", { count: Number($("count").value) })));
  $("show-toast").addEventListener("click", () => quietly(call("approval_toast_show", { payload: toastPayloadOf(picked()) })));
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
    quietly(loadSession());
  }
}

wire();
