// Test sessions only: the tests ask the shell itself where windows are and which has the focus,
// on the desktop rather than in the overview a session starts in.
const Main = imports.ui.main;

function init() {
  return {
    enable() {
      global.context.unsafe_mode = true;
      if (Main.layoutManager._startingUp) {
        Main.sessionMode.hasOverview = false;
        Main.layoutManager.connect("startup-complete", () => {
          Main.sessionMode.hasOverview = true;
        });
      }
    },
    disable() {
      global.context.unsafe_mode = false;
    },
  };
}
