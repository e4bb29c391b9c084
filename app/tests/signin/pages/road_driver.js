// Walks the development page's main road as a user would, by its buttons: sign in, list,
// approve the first request with quiet minutes and remember, push the list to the tray, show
// the next request in the toast, clear the session. Waits for each command's answer in the
// page's log, then posts the log, oldest first, to the test's server (/report).
(() => {
  if (window.__roadDriver || !document.getElementById("sign-in") || !window.__VANTREL_IPC__)
    return;
  window.__roadDriver = true;
  const $ = (id) => document.getElementById(id);
  const entries = () => Array.from($("log").children).map((li) => li.textContent).reverse();
  const answers = (cmd) =>
    entries().filter((t) => t.startsWith(cmd + " -> ") || t.startsWith(cmd + " rejected"));
  const post = (name, body) => fetch("/" + name, { method: "POST", body });

  async function answered(cmd, before) {
    for (let i = 0; i < 900; i++) {
      const got = answers(cmd);
      if (got.length > before) {
        const last = got[got.length - 1];
        if (last.startsWith(cmd + " rejected")) throw new Error(last);
        return last;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error("no answer of " + cmd);
  }
  // Clicks and waits for the answers of `cmds`, in order.
  async function click(button, ...cmds) {
    const before = cmds.map((c) => answers(c).length);
    button.click();
    for (let i = 0; i < cmds.length; i++) await answered(cmds[i], before[i]);
  }

  async function run() {
    await post("stage", "driving");
    $("origin").value = window.__roadService;
    await click($("sign-in"), "oauth_start_cmd", "oauth_finish_cmd", "load_session");
    await click($("list-pending"), "list_pending");
    if (!document.querySelector("input[name=pick]")) throw new Error("list_pending listed nothing");
    $("quiet").value = "15";
    $("remember").checked = true;
    await click($("approve"), "submit_verdict_cmd", "list_pending");
    await click($("push-tray"), "tray_set_pending_items", "tray_set_pending_count");
    await click($("show-toast"), "approval_toast_show");
    await click(document.querySelector("button[data-cmd=clear_session]"), "clear_session");
  }

  let failure = null;
  run()
    .catch((e) => { failure = String(e && e.message ? e.message : e); })
    .finally(() => post("report", JSON.stringify({ failure, log: entries() })));
})();
