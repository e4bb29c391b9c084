"use strict";
// Each time this page has loaded, it calls a command and tells the test its window and what
// the command answered, once per load.
const label = document.body.dataset.window;
const tell = (answer) => fetch("/stage", {
  method: "POST", body: label + " " + answer + " " + Date.now() + "-" + Math.random(),
});
window.__VANTREL_IPC__.invoke("approval_toast_get", {})
  .then((value) => tell(JSON.stringify(value)), (error) => tell("rejected:" + JSON.stringify(error)));
