// Time of one whole tray-menu rebuild (build_tray_menu) with 8 pending records on the headless
// backend, the work the refresh thread does every 6 seconds. Goal: under 1 ms per rebuild.

#include <chrono>
#include <cstdio>
#include <string>

#include "shell/headless/headless_shell.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_values.hpp"
#include "json/reader.hpp"

int main() {
  std::string items = "[";
  // Eight records that differ only in request_id (req-0 to req-7); risk_label carries a non-ASCII
  // character.
  for (int i = 0; i < 8; ++i) {
    if (i > 0)
      items += ",";
    items += R"({"request_id":"req-)" + std::to_string(i) +
             R"(","payload_hash":"sha256:0123456789abcdef","host_instance":"host-a",)"
             R"("profile_id":"prf_1","payload":{"plugin":"filesystem","action":"delete_file",)"
             R"("risk_label":"straße","nonce":"n-0123456789abcdef","summary":"Delete )"
             R"(/home/user/projects/reports/quarterly-summary-2024.pdf permanently"}})";
  }
  items += "]";
  auto parsed = vt::json::parse(items);
  if (!parsed || !parsed->is_array()) {
    std::fputs("bad input\n", stderr);
    return 1;
  }
  // Set once before any build, so every timed rebuild sees the same eight records.
  vt::tray::tray_set_pending_items(parsed->as_array());
  auto app = vt::shell::headless::HeadlessApp::create();

  using clock = std::chrono::steady_clock;
  std::size_t sink = 0;
  // The warm-up builds also add to sink, which is why the check below counts count + 200 builds.
  for (int i = 0; i < 200; ++i) // warm-up
    sink += vt::tray::build_tray_menu(*app)->items.size();
  long count = 0;
  const auto start = clock::now();
  const auto until = start + std::chrono::seconds(2);
  auto now = start;
  while (now < until) {
    // The clock is read once per 100 builds, so its cost is spread thin. The loop can overrun 2 s
    // by one batch, but per divides by the time actually elapsed.
    for (int i = 0; i < 100; ++i) {
      auto menu = vt::tray::build_tray_menu(*app);
      sink += menu ? menu->items.size() : 0;
    }
    count += 100;
    now = clock::now();
  }
  // Every menu is expected to have 11 top-level items. A null menu adds 0, which also triggers the
  // message.
  if (sink != static_cast<std::size_t>(count + 200) * 11)
    std::fputs("unexpected menu shape\n", stderr);
  const double per =
      std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(count);
  std::printf("build_tray_menu, 8 records (6 submenus): %.2f us per rebuild, %.4f of the 1 ms "
              "goal (%ld rebuilds)\n",
              per, per / 1000.0, count);
  // The exit status reports the goal: 1 when a rebuild takes 1 ms or more.
  return per < 1000.0 ? 0 : 1;
}
