"use strict";
// Tells the test that a blob: page ran where it was loaded.
fetch("http://127.0.0.1:1421/blob-ran", { method: "POST", body: location.href });
