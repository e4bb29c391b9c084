"use strict";
// Loaded in the main window and in the toast. Posts what it sees to the test's server:
// /stage for progress, /event for every event received (payload as received, key order kept).
const ipc = window.__VANTREL_IPC__;
const mode = document.body.dataset.mode;

const post = (path, body) => fetch(path, { method: "POST", body });
const report = (event) => (e) => post("/event", JSON.stringify({ event, payload: e.payload }));

const PAYLOAD = {
  item: { request_id: "req-1", payload: { summary: "Delete the old reports" } },
  extraCount: 2, origin: "https://svc.example", deviceId: "dev-1", profileId: "prof-1",
  hostInstance: "host-1", approvalMethod: "simple", quietMinutes: 15,
};

async function main() {
  await ipc.listen("tray-verdict", report("tray-verdict"));
  if (mode === "tray") {
    await ipc.invoke("tray_set_pending_items", { items: [{
      request_id: "req-1", payload_hash: "ph-1", host_instance: "host-1", profile_id: "prof-1",
      payload: { plugin: "files", action: "delete", risk_label: "write", nonce: "n-1",
                 summary: "Delete the old reports" },
    }] });
    await ipc.invoke("tray_set_quiet_after_approve", { minutes: 15 });
    await ipc.invoke("tray_set_pending_count", { count: 1 });
    await post("/stage", "main-ready");
  } else {
    document.getElementById("role").textContent = "Main window";
    await post("/stage", "main-ready");
    await ipc.invoke("approval_toast_show", { payload: PAYLOAD });
  }
}

async function toast(stored) {
  document.body.style.background = "#a53b3b";
  document.getElementById("role").textContent = "Approval toast";
  await ipc.listen("approval-toast-payload", report("approval-toast-payload"));
  await post("/stage", "toast-ready " + JSON.stringify(stored));
  // A second show from the toast itself: the payload event reaches this page now.
  await ipc.invoke("approval_toast_show", { payload: { ...stored, extraCount: 3 } });
}

(async () => {
  try {
    const stored = await ipc.invoke("approval_toast_get", {});
    await (stored === null ? main() : toast(stored));
  } catch (e) {
    await post("/stage", "error " + JSON.stringify(e));
  }
})();
