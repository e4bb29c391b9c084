"use strict";
// Loaded in the main window and in the toast. Posts what it sees to the test's server: /stage
// for progress, /main-events and /toast-events with every event that window has received so
// far (payloads as received, key order kept), and the results it was asked to read back.
const ipc = window.__VANTREL_IPC__;
const mode = document.body.dataset.mode;

// One post at a time: the server keeps the last body of each name, so they must land in order.
let posts = Promise.resolve();
const post = (path, body) =>
  (posts = posts.catch(() => {}).then(() => fetch(path, { method: "POST", body })));
const fail = (e) => post("/stage", "error " + JSON.stringify(e));

function eventLog(name) {
  const seen = [];
  return (event) => (e) => {
    seen.push({ event, payload: e.payload });
    return post("/" + name, JSON.stringify(seen));
  };
}

const PAYLOAD = {
  item: { request_id: "req-1", payload: { summary: "Delete the old reports" } },
  extraCount: 2, origin: "https://svc.example", deviceId: "dev-1", profileId: "prof-1",
  hostInstance: "host-1", approvalMethod: "simple", quietMinutes: 15,
};

const PENDING = [{
  request_id: "req-1", payload_hash: "ph-1", host_instance: "host-1", profile_id: "prof-1",
  payload: { plugin: "files", action: "delete", risk_label: "write", nonce: "n-1",
             summary: "Delete the old reports" },
}, {
  // Underscores: a menu exported over D-Bus must still show them as they are.
  request_id: "req-2", payload_hash: "ph-2", host_instance: "host-1",
  payload: { plugin: "mail_box", action: "send_all", risk_label: "read", nonce: "n-2",
             summary: "Send the q3_report" },
}];

async function main() {
  const record = eventLog("main-events");
  await ipc.listen("tray-verdict", record("tray-verdict"));
  if (mode === "hosts") {
    await ipc.invoke("tray_set_pending_items", { items: PENDING });
    await ipc.invoke("tray_set_quiet_after_approve", { minutes: 15 });
    await post("/stage", "main-ready");
  } else if (mode === "tray") {
    await ipc.invoke("tray_set_pending_items", { items: PENDING.slice(0, 1) });
    await ipc.invoke("tray_set_quiet_after_approve", { minutes: 15 });
    await ipc.invoke("tray_set_pending_count", { count: 1 });
    const origin = await ipc.invoke("tray_set_origin", { origin: " \thttps://svc.example\n " });
    await post("/origin-result", JSON.stringify(origin));
    await post("/stage", "main-ready");
  } else if (mode === "desktop") {
    await ipc.listen("approval-toast-done", record("approval-toast-done"));
    // The test shows the toast once another program's window has the keyboard.
    await ipc.listen("toast-test-step", (e) => {
      if (e.payload === "show")
        ipc.invoke("approval_toast_show", { payload: PAYLOAD })
          .then(() => post("/stage", "shown"), fail);
    });
    await post("/stage", "main-ready");
  } else {
    document.getElementById("role").textContent = "Main window";
    await ipc.listen("approval-toast-done", record("approval-toast-done"));
    await ipc.listen("approval-toast-open-inbox", record("approval-toast-open-inbox"));
    await post("/stage", "main-ready");
    await ipc.invoke("approval_toast_show", { payload: PAYLOAD });
  }
}

// The test's go-ahead for the toast's next step, once it has looked at the window.
async function toastStep(step) {
  if (step === "decide") {
    await ipc.invoke("approval_toast_done", { requestId: "req-1", decision: "approved" });
    await ipc.invoke("approval_toast_open_inbox", { requestId: "req-1" });
    await post("/kept", JSON.stringify(await ipc.invoke("approval_toast_get", {})));
    await post("/stage", "decided");
  } else if (step === "hide") {
    const hidden = await ipc.invoke("approval_toast_hide", {});
    const stored = await ipc.invoke("approval_toast_get", {});
    await post("/after-hide", JSON.stringify({ hidden, stored }));
    await post("/stage", "hidden");
  }
}

async function toast(stored) {
  document.body.style.background = "#a53b3b";
  document.getElementById("role").textContent = "Approval toast";
  const keys = [];
  document.addEventListener("keydown", (e) => {
    keys.push(e.key);
    post("/toast-keys", JSON.stringify(keys));
  });
  requestAnimationFrame(() => requestAnimationFrame(() => post("/stage", "toast-painted")));
  const record = eventLog("toast-events");
  await ipc.listen("approval-toast-payload", record("approval-toast-payload"));
  await ipc.listen("approval-toast-done", record("approval-toast-done"));
  await ipc.listen("approval-toast-open-inbox", record("approval-toast-open-inbox"));
  await ipc.listen("toast-test-step", (e) => toastStep(e.payload).catch(fail));
  await post("/stored", JSON.stringify(stored));
  await post("/stage", "toast-ready");
  // A second show from the toast itself: the payload event reaches this page now.
  await ipc.invoke("approval_toast_show", { payload: { ...stored, extraCount: 3 } });
}

(async () => {
  try {
    const stored = await ipc.invoke("approval_toast_get", {});
    await (stored === null ? main() : toast(stored));
  } catch (e) {
    await fail(e);
  }
})();
