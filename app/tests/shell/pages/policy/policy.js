"use strict";
// What a page tries besides its commands: downloads, navigations off the app's origin, drops.
// The test drives the steps with the event "policy-step"; the page reports to the test server.
const ipc = window.__VANTREL_IPC__;
const { suite, foreign, dead } = document.body.dataset;
const post = (name, body) => fetch("/" + name, { method: "POST", body: String(body) });
const answer = () => ipc.invoke("tray_set_origin", { origin: "http://127.0.0.1" }).then(
  (v) => "answered " + JSON.stringify(v), (e) => "rejected " + JSON.stringify(e));

const steps = {
  // Downloads no user chose: a frame of another origin, an <a download> click, and a
  // navigation to a file named like one the user already has.
  frame() {
    const frame = document.createElement("iframe");
    frame.src = foreign + "/framed.txt.download";
    document.body.appendChild(frame);
  },
  click() {
    const a = document.createElement("a");
    a.href = "clicked.txt";
    a.download = "existing.txt";
    document.body.appendChild(a);
    a.click();
  },
  navigate() { location.href = "existing.txt.download"; },
  menu() { document.getElementById("link").style.display = "block"; post("stage", "menu"); },
  link() {
    const a = document.createElement("a");
    a.href = foreign + "/foreign.html?link";
    document.body.appendChild(a);
    a.click();
  },
  location() { location.href = foreign + "/foreign.html?location"; },
  form() {
    const f = document.createElement("form");
    f.method = "POST";
    f.action = foreign + "/foreign.html?form";
    document.body.appendChild(f);
    f.submit();
  },
  unreachable() { location.href = dead + "/?unreachable"; },
  blob() {
    const html = '<script src="http://127.0.0.1:1421/ran.js"></' + 'script>';
    location.href = URL.createObjectURL(new Blob([html], { type: "text/html" }));
  },
  within() { location.href = "second.html"; },
  async answer() { post("answer", await answer()); },
};

// The engine starts each drag at the view's corner and tells the window system nothing while
// its answer is the one it gave last (none before the first drag, a copy at the end of each),
// which stalls the drag: the corner answers "link", so every drag starts with a new answer.
document.getElementById("corner").addEventListener("dragenter", (e) => {
  e.preventDefault();
  e.dataTransfer.dropEffect = "link";
  post("stage", "enter corner");
});

// The drop zone reads what is dropped on it and hands it to the shell.
const zone = document.getElementById("zone");
zone.addEventListener("dragover", (e) => e.preventDefault());
zone.addEventListener("drop", async (e) => {
  e.preventDefault();
  const t = e.dataTransfer;
  const file = t.files.length ? await t.files[0].text() : "";
  post("dropped", JSON.stringify({ file, uris: t.getData("text/uri-list"),
    text: t.getData("text/plain"), types: [...t.types], items: t.items.length,
    ipc: await answer() }));
});
for (const el of [zone, document.getElementById("plain")]) {
  el.addEventListener("dragenter", () => post("stage", "enter " + el.id));
  el.addEventListener("dragover", () => post("stage", "over " + el.id));
}

ipc.listen("policy-step", (e) => steps[e.payload]()).then(() => post("stage", "ready " + suite));
