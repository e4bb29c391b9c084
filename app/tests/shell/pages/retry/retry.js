"use strict";
// Tells the test each time this page has loaded, once per load.
fetch("/stage", { method: "POST", body: "loaded-" + Date.now() + "-" + Math.random() });
