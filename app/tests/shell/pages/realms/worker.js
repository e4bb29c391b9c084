"use strict";
// A worker of the page's origin: sends each body kind of its own realm when asked.
importScripts("bodies.js");
onmessage = async (e) => {
  const { kind, sender, headers } = e.data;
  postMessage(await send(self, sender, bodyKinds(self)[kind](), headers));
};
