"use strict";
// The second window: reports the events addressed to it.
(async () => {
  const ipc = window.__VANTREL_IPC__;
  const got = [];
  await ipc.listen("native-to", (e) => {
    got.push(e.payload);
    fetch("/toast-report", { method: "POST", body: JSON.stringify(got) });
  });
  await fetch("/stage", { method: "POST", body: "toast-listening" });
})();
