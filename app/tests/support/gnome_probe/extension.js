// Test sessions only: the tests ask the shell itself where windows are and which has the focus.
function init() {
  return {
    enable() {
      global.context.unsafe_mode = true;
    },
    disable() {
      global.context.unsafe_mode = false;
    },
  };
}
