// Front-end calls with arbitrary names and argument bytes, through the router and the
// command dispatcher of a headless application over an in-memory credential store.
//
// Input: byte 0 picks a row of the command table (0xFF: the name follows, up to a line
// feed), byte 1 holds flags (1: a stored session, 2: raw bytes instead of JSON text,
// 4: called from the toast window, 8: from a page that is not local, 16: after the call a
// browser sends what follows the body's first NUL byte to a started sign-in's listener, and
// the sign-in is finished), the rest is the body.
//
// Nothing leaves the machine: the stored origin, every origin-like argument and the proxy
// variables all point at a local port that is bound but never listens, so a body that
// would talk to the service is refused before anything is sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "approval_toast/toast_state.hpp"
#include "config/app_context.hpp"
#include "fuzz_check.hpp"
#include "keychain/backends/memory/memory_credential_manager.hpp"
#include "keychain/keychain.hpp"
#include "signin/app_state.hpp"
#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"
#include "signin/loopback_listener.hpp"
#include "session/session_cache.hpp"
#include "session/session_pack.hpp"
#include "signin/signin_commands.hpp"
#include "shell/headless/headless_shell.hpp"
#include "text/text.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using vt::fuzz::check;
using vt::shell::Answer;
using vt::shell::InvokeBody;
using vt::shell::headless::HeadlessApp;
using vt::shell::headless::HeadlessBuilder;

std::string g_closed_origin;
std::shared_ptr<HeadlessApp> g_app;

// A port on 127.0.0.1 that stays bound for the whole run without listening: connecting to
// it is refused at once, and nothing else can take it meanwhile.
std::uint16_t bind_closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  check(fd >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0, "bind 127.0.0.1:0");
  socklen_t len = sizeof addr;
  check(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0, "getsockname");
  return ntohs(addr.sin_port); // fd stays open on purpose
}

// The shell assembled as start-up does it, on the headless backend, except that the set-up
// hook does nothing: the tray's refresh thread would keep every application alive for good,
// and no command needs the tray icon.
std::shared_ptr<HeadlessApp> start_app() {
  HeadlessBuilder builder;
  std::shared_ptr<HeadlessApp> app = builder.app();
  app->set_open_url_hook([](std::string_view) { return vt::Status{}; });
  builder.add_opener();
  builder.add_notification();
  builder.manage<vt::app::AppState>();
  builder.manage<vt::toast::ApprovalToastState>();
  builder.setup([](vt::shell::App &) { return vt::Status{}; });
  builder.invoke_handler(vt::app::invoke_handler);
  auto context = vt::config::app_context({});
  check(context.ok(), "the application context builds");
  auto ran = builder.run(std::move(*context));
  check(ran.ok() && *ran == 0, "the headless application starts");
  return app;
}

bool names_a_place(std::string_view key) {
  std::string k;
  for (char c : key)
    k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k.find("origin") != std::string::npos || k.find("broker") != std::string::npos ||
         k.find("url") != std::string::npos;
}

// The body with every non-blank text under an origin-like key pointed at the closed port;
// the original text when there is nothing to change (so syntax errors stay as they were).
std::string fence_body(std::string body) {
  auto v = vt::json::parse(body);
  if (!v || !v->is_object())
    return body;
  bool changed = false;
  for (auto &[key, member] : v->as_object()) {
    if (names_a_place(key) && member.is_string() && !vt::text::is_blank(member.as_string())) {
      member = vt::json::Value(g_closed_origin);
      changed = true;
    }
  }
  return changed ? vt::json::write_value(*v) : body;
}

void fresh_store(bool with_session) {
  auto store = std::make_shared<vt::keychain::MemoryCredentialManager>();
  vt::keychain::set_credential_manager(store);
  vt::app::reset_session_cache_for_testing();
  if (!with_session)
    return;
  vt::app::SessionPack pack;
  // A valid P-256 scalar (1), a made-up device and user token and the closed origin.
  pack.device_key_b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE";
  pack.device_token = "fuzz-device-token";
  pack.device_meta =
      R"({"device_id":"d1","enrollment_assurance":"a","host_instance":"h","identity_id":"i1",)"
      R"("profile_id":"p1","token_expires_at":"t"})";
  pack.user_token = "fuzz-user-token";
  pack.origin = g_closed_origin;
  auto text = vt::app::encode_session_pack(pack);
  check(text.ok(), "the session pack encodes");
  check(vt::keychain::keychain_set("active-session-v1", *text).ok(), "the session is stored");
}

// One front-end call: it is answered exactly once (a call moved to a task from the pool),
// with a JSON result or a text.
void call(const std::string &name, InvokeBody body, const std::string &window,
          const std::optional<std::string> &origin) {
  auto slot = g_app->invoke(name, std::move(body), window, origin);
  auto answer = slot->wait(std::chrono::hours(1));
  check(answer.has_value(), "the call is answered", name);
  check(slot->answers() == 1, "the call is answered once", name);
  if (answer->kind == Answer::Kind::Rejected) {
    check(answer->error.is_string(), "a rejection is a text", name);
  } else {
    auto v = vt::json::parse(answer->json_text);
    check(v.ok(), "a result is JSON", answer->json_text);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_closed_origin = "http://127.0.0.1:" + std::to_string(bind_closed_port());
  for (const char *name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(name, g_closed_origin.c_str(), 1);
  }
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  fresh_store(false);
  g_app = start_app();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2)
    return 0;
  const auto rows = vt::app::command_table();
  std::string_view rest = vt::fuzz::as_text(data + 2, size - 2);
  std::string name;
  if (data[0] == 0xFF) {
    auto nl = rest.find('\n');
    name = std::string(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  } else {
    name = std::string(rows[data[0] % rows.size()].name);
  }
  const std::uint8_t flags = data[1];
  std::string_view browser;
  if ((flags & 16) != 0) {
    const auto nul = rest.find('\0');
    if (nul != std::string_view::npos) {
      browser = rest.substr(nul + 1);
      rest = rest.substr(0, nul);
    }
  }
  fresh_store((flags & 1) != 0);

  InvokeBody body = (flags & 2) != 0
                        ? InvokeBody::binary(vt::shell::RawBytes(rest.begin(), rest.end()))
                        : InvokeBody::json(fence_body(std::string(rest)));
  const std::string window = (flags & 4) != 0 ? "approval-toast" : "main";
  std::optional<std::string> origin;
  if ((flags & 8) != 0)
    origin = "http://127.0.0.1:9";

  // The headless application records every window, event and opened address; a fresh one
  // now and then keeps that record small.
  static unsigned calls = 0;
  if (++calls % 4096 == 0) {
    // A task on the pool lets go of its call just after answering it.
    for (int i = 0; i < 10000 && g_app.use_count() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    check(g_app.use_count() == 1, "nothing keeps an application alive after its calls");
    g_app.reset();
    g_app = start_app();
  }
  call(name, std::move(body), window, origin);

  auto &signin = g_app->state<vt::app::AppState>();
  if ((flags & 16) != 0) {
    // A browser reaches the redirect address; the finish then takes whatever the listener
    // made of its request.
    std::optional<std::uint16_t> port;
    {
      auto guard = signin.oauth_port.lock();
      if (!guard.poisoned())
        port = *guard;
    }
    if (port) {
      vt::app::send_to_loopback(*port, browser);
      call("oauth_finish_cmd", InvokeBody::json(R"({"label":"fuzz"})"), "main", std::nullopt);
    }
  }
  // No sign-in outlives its input: the cancel makes a waiting listener answer and end, and
  // the input is over once its thread has ended (its sending end is gone).
  std::optional<vt::Receiver<vt::app::CallbackOutcome>> outcome;
  {
    auto pending = signin.oauth_state.lock();
    if (!pending.poisoned() && pending->has_value())
      outcome.emplace(std::move((*pending)->receiver));
  }
  vt::app::oauth_cancel_cmd(signin);
  if (outcome) {
    auto first = outcome->recv_timeout(std::chrono::minutes(5));
    check(first.ok(), "a cancelled listener sends its outcome");
    auto end = outcome->recv_timeout(std::chrono::minutes(5));
    check(!end && end.error() == vt::RecvError::Disconnected, "a cancelled listener ends");
  }
  return 0;
}
