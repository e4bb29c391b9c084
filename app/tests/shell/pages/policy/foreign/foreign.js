"use strict";
// Tells the test that a page of another origin ran where it was loaded.
fetch("/foreign-ran", { method: "POST", body: location.href });
