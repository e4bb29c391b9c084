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
    method: "POST", body, headers: type ? { "Content-Type": type } : {},
  });
  return { status: r.status, body: JSON.parse(await r.text()) };
}

// The same call through XMLHttpRequest: its answer, or what send() threw.
function xhr(cmd, body, type) {
  return new Promise((yes) => {
    const x = new XMLHttpRequest();
    x.open("POST", "ipc://localhost/" + cmd);
    x.setRequestHeader("Content-Type", type);
    x.onload = () => yes({ status: x.status, body: JSON.parse(x.responseText) });
    x.onerror = () => yes({ error: "network error" });
    try { x.send(body); } catch (e) { yes({ thrown: String(e) }); }
  });
}

// What a frame of this page's own origin got for its Blob body.
function fromLocalFrame() {
  return new Promise((yes) => {
    const listener = (e) => {
      if (e.origin !== location.origin) return;
      window.removeEventListener("message", listener);
      yes(e.data);
    };
    window.addEventListener("message", listener);
    const f = document.createElement("iframe");
    f.src = "local_frame.html";
    document.body.appendChild(f);
  });
}

// Progress for the test's hang guard, after the long steps.
const step = (name) => fetch("/stage", { method: "POST", body: name });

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
    await step("refused " + kind);
  }

  const json = "application/json", bytes = "application/octet-stream";
  results.small = await post("tray_set_origin", jsonOfSize(30), json);
  results.atLimit = await post("tray_set_origin", jsonOfSize(limit), json);
  results.overLimit = await post("tray_set_origin", jsonOfSize(limit + 1), json);
  results.bytesAtLimit = await post("tray_set_origin", new Uint8Array(limit), bytes);
  results.bytesOverLimit = await post("tray_set_origin", new Uint8Array(limit + 1), bytes);
  await step("limits");

  // Bodies the engine holds by reference get what the same bytes get as text or typed arrays.
  const small = jsonOfSize(30);
  results.blobText = await post("tray_set_origin", new Blob([small]), json);
  results.blobUntyped = await (async () => {
    const r = await fetch("ipc://localhost/tray_set_origin", { method: "POST", body: new Blob([small]) });
    return { status: r.status, body: JSON.parse(await r.text()) };
  })();
  results.blobBytes = await (async () => {
    const r = await fetch("ipc://localhost/tray_set_origin", {
      method: "POST", body: new Blob([new Uint8Array(8)], { type: bytes }),
    });
    return { status: r.status, body: JSON.parse(await r.text()) };
  })();
  results.blobOverLimit = await post("tray_set_origin", new Blob([new Uint8Array(limit + 1)]), bytes);
  await step("blobs");
  results.request = await (async () => {
    const r = await fetch(new Request("ipc://localhost/tray_set_origin", {
      method: "POST", body: new Blob([small]), headers: { "Content-Type": json },
    }));
    return { status: r.status, body: JSON.parse(await r.text()) };
  })();
  const form = new FormData();
  form.append("file", new Blob([small]));
  const refused = (e) => ({ rejected: String(e) });
  results.formData = await post("tray_set_origin", form, undefined).catch(refused);
  results.requestFormData = await fetch(new Request("ipc://localhost/tray_set_origin", {
    method: "POST", body: form,
  })).then((r) => ({ status: r.status }), refused);
  results.xhrText = await xhr("tray_set_origin", small, json);
  results.xhrBlob = await xhr("tray_set_origin", new Blob([small]), json);
  results.xhrFormData = await xhr("tray_set_origin", form, json);
  results.localFrame = await fromLocalFrame();
  results.afterwards = await post("tray_set_origin", '{"origin":"http://127.0.0.1"}', json);
}

run()
  .catch((e) => { results.failure = String(e) + (e && e.stack ? "\n" + e.stack : ""); })
  .finally(() => fetch("/report", { method: "POST", body: JSON.stringify(results) }));
