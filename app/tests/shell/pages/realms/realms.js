"use strict";
// Sends each body kind (bodies.js), made in a sender's own realm and in another one, through
// each sender of the page, of frames of this origin (a page file, about:blank, srcdoc, blob:)
// and of a worker, and posts every answer to the test's server (/report).
const results = {};
const url = "ipc://localhost/tray_set_origin";

function loaded(frame) {
  return new Promise((yes) => frame.addEventListener("load", () => yes(frame), { once: true }));
}

function addFrame(setup, parent) {
  const f = (parent || document).createElement("iframe");
  setup(f);
  (parent || document).body.appendChild(f);
  return f;
}

async function realms() {
  const file = addFrame((f) => { f.src = "frame.html"; });
  const srcdoc = addFrame((f) => { f.srcdoc = "<p>srcdoc</p>"; });
  const blobUrl = URL.createObjectURL(new Blob(["<p>blob</p>"], { type: "text/html" }));
  const blob = addFrame((f) => { f.src = blobUrl; });
  await Promise.all([loaded(file), loaded(srcdoc), loaded(blob)]);
  // Used at once, as a library that wants an untouched fetch would.
  const blank = addFrame(() => {});
  return {
    page: window, frame: file.contentWindow, blank: blank.contentWindow,
    srcdoc: srcdoc.contentWindow, blobFrame: blob.contentWindow,
  };
}

function beacon(g, body) {
  try {
    return "returned " + g.navigator.sendBeacon(url, body);
  } catch (e) {
    return "threw " + String(e);
  }
}

function invoke(body) {
  return window.__VANTREL_IPC__.invoke("tray_set_origin", body)
    .then((v) => "resolved " + JSON.stringify(v), (e) => "rejected " + JSON.stringify(e));
}

// A form of the frame posts a file to an ipc:// address into a frame of its own.
async function formPost(frame) {
  const doc = frame.document;
  const sink = addFrame((f) => { f.name = "sink"; }, doc);
  const form = doc.createElement("form");
  form.method = "POST";
  form.enctype = "multipart/form-data";
  form.action = url;
  form.target = "sink";
  const input = doc.createElement("input");
  input.type = "file";
  input.name = "args";
  const picked = new frame.DataTransfer();
  picked.items.add(new frame.File(['{"origin":5}'], "args.json", { type: "application/json" }));
  input.files = picked.files;
  form.appendChild(input);
  doc.body.appendChild(form);
  const done = loaded(sink);
  form.submit();
  await done;
  return "loaded";
}

async function run() {
  const all = await realms();
  for (const [sender, g] of Object.entries(all)) {
    const makers = { own: g, other: sender === "page" ? all.srcdoc : window };
    for (const [maker, m] of Object.entries(makers)) {
      const kinds = bodyKinds(m);
      for (const kind of Object.keys(kinds)) {
        const row = (api) => [sender, maker, api, kind].join("/");
        results[row("fetch")] = await send(g, "fetch", kinds[kind]());
        if (kind === "request") continue;
        results[row("xhr")] = await send(g, "xhr", kinds[kind]());
        results[row("beacon")] = beacon(g, kinds[kind]());
        if (sender === "page") results[row("invoke")] = await invoke(kinds[kind]());
      }
    }
  }
  // A token of the page's own is replaced by the app's.
  results["page/own/fetch/typedArray+token"] = await send(
    window, "fetch", bodyKinds(window).typedArray(), { "Vantrel-Body-Token": "forged" });

  const worker = new Worker("worker.js");
  const ask = (message) => new Promise((yes) => {
    worker.onmessage = (e) => yes(e.data);
    worker.postMessage(message);
  });
  for (const kind of Object.keys(bodyKinds(window))) {
    results["worker/own/fetch/" + kind] = await ask({ kind, sender: "fetch" });
    if (kind !== "request") results["worker/own/xhr/" + kind] = await ask({ kind, sender: "xhr" });
  }
  results["worker/own/fetch/typedArray+token"] = await ask(
    { kind: "typedArray", sender: "fetch", headers: { "Vantrel-Body-Token": "forged" } });

  results["frame/own/form/file"] = await formPost(all.frame);
  results.afterwards = await send(window, "fetch", '{"origin":"http://127.0.0.1"}');
}

run()
  .catch((e) => { results.failure = String(e) + (e && e.stack ? "\n" + e.stack : ""); })
  .finally(() => fetch("/report", { method: "POST", body: JSON.stringify(results) }));
