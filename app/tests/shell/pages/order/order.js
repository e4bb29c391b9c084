"use strict";
// Each call carries the next number; the test records the numbers in the order the dispatcher
// got them. A round is a burst of small calls, then a large call and a small one, all sent
// before any answer is awaited.
const ipc = window.__VANTREL_IPC__;
const limit = Number(document.body.dataset.limit);
const kinds = [
  { size: 300 * 1024, raw: false },
  { size: 2 * 1024 * 1024, raw: false },
  { size: 2 * 1024 * 1024, raw: true },
  { size: 8 * 1024 * 1024, raw: false },
  { size: limit, raw: false },
];
const pairs = 10, burst = 20;
let seq = 0;
const failures = [];

function check(p, n) {
  return p.then((value) => { if (value !== null) failures.push(n + ": " + JSON.stringify(value)); },
                (error) => { failures.push(n + ": " + JSON.stringify(error)); });
}

// A JSON call of exactly `size` bytes.
function large(size, raw) {
  const n = ++seq;
  if (raw) {
    const bytes = new Uint8Array(size);
    bytes.set(new TextEncoder().encode(String(n).padStart(8, "0")));
    return check(ipc.invoke("shell_test_seq", bytes), n);
  }
  const frame = '{"seq":' + n + ',"pad":""}';
  const body = '{"seq":' + n + ',"pad":"' + "a".repeat(size - frame.length) + '"}';
  return check(fetch("ipc://localhost/shell_test_seq", {
    method: "POST", body, headers: { "Content-Type": "application/json" },
  }).then((r) => r.text().then((t) => (r.ok ? JSON.parse(t) : Promise.reject(JSON.parse(t))))), n);
}

function small() {
  const n = ++seq;
  return check(ipc.invoke("shell_test_seq", { seq: n }), n);
}

async function run() {
  const rounds = [];
  for (const kind of kinds) {
    for (let i = 0; i < pairs; i++) {
      const calls = [];
      for (let j = 0; j < burst; j++) calls.push(small());
      calls.push(large(kind.size, kind.raw));
      calls.push(small());
      await Promise.all(calls);
      // Progress for the test's hang guard, between rounds.
      await fetch("/stage", { method: "POST", body: "round " + seq });
    }
    rounds.push({ size: kind.size, raw: kind.raw, last: seq });
  }
  return { sent: seq, rounds, failures };
}

run()
  .catch((e) => ({ failure: String(e && e.stack ? e.stack : e) }))
  .then((results) => fetch("/report", { method: "POST", body: JSON.stringify(results) }));
