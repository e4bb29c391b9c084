"use strict";
// Sends IPC bodies of chosen sizes and posts the answers to the test's server (/report).
const results = {};
const ipc = window.__VANTREL_IPC__;
const remote = document.body.dataset.remote;
const limit = Number(document.body.dataset.limit);
const big = Number(document.body.dataset.big);

// A JSON text of exactly `size` bytes whose "origin" is not a string: the dispatcher rejects
// it with its argument error, which proves the body reached it.
function jsonOfSize(size) {
  const frame = '{"origin":5,"pad":""}';
  return '{"origin":5,"pad":"' + "a".repeat(size - frame.length) + '"}';
}

async function post(cmd, body, type) {
  const r = await fetch("ipc://localhost/" + cmd, {
    method: "POST", body, headers: { "Content-Type": type },
  });
  return { status: r.status, body: JSON.parse(await r.text()) };
}

async function run() {
  // The refused frame's body, with the test measuring this process around it.
  for (const kind of ["blob", "buffer"]) {
    await ipc.invoke("shell_test_arm", {});
    results[kind] = await new Promise((yes) => {
      const listener = (e) => {
        if (e.origin !== remote) return;
        window.removeEventListener("message", listener);
        yes(e.data);
      };
      window.addEventListener("message", listener);
      const f = document.createElement("iframe");
      f.src = remote + "/frame.html?kind=" + kind + "&size=" + big;
      document.body.appendChild(f);
    });
    await ipc.invoke("shell_test_measure", {});
    document.querySelector("iframe").remove();
  }

  const json = "application/json", bytes = "application/octet-stream";
  results.small = await post("tray_set_origin", jsonOfSize(30), json);
  results.atLimit = await post("tray_set_origin", jsonOfSize(limit), json);
  results.overLimit = await post("tray_set_origin", jsonOfSize(limit + 1), json);
  results.bytesAtLimit = await post("tray_set_origin", new Uint8Array(limit), bytes);
  results.bytesOverLimit = await post("tray_set_origin", new Uint8Array(limit + 1), bytes);
  results.afterwards = await post("tray_set_origin", '{"origin":"http://127.0.0.1"}', json);
}

run()
  .catch((e) => { results.failure = String(e && e.stack ? e.stack : e); })
  .finally(() => fetch("/report", { method: "POST", body: JSON.stringify(results) }));
