// The HTTP client against real servers on 127.0.0.1: trust anchors, proxies, time-out,
// redirects and the transport error texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_service.hpp"
#include "http/api_client.hpp"
#include "http/client.hpp"
#include "local_server.hpp"
#include "scoped_env.hpp"
#include "scripted_server.hpp"

using vt::http::build_http_client;
using vt::http::ClientSettings;
using vt::http::FormBody;
using vt::http::HttpError;
using vt::http::Method;
using vt::http::send_request;
using vt::test::Answer;
using vt::test::FakeService;
using vt::test::LocalServer;
using vt::test::make_test_root;
using vt::test::Request;
using vt::test::ScopedEnv;
using vt::test::ScriptedServer;

namespace {

// Turns a result into one string to compare: "status N" on success, or else the display text. Any
// failure must also be the Transport variant, which distinguishes these failures from status
// errors.
std::string transport_text(const vt::Result<vt::http::Response, HttpError>& r) {
  if (r.ok())
    return "status " + std::to_string(r->status);
  EXPECT_TRUE(r.error().is<HttpError::Transport>()) << r.error().display();
  return r.error().display();
}

class TransportTest : public ::testing::Test {
protected:
  // Clears inherited proxy variables before each test, so only the proxies a test sets itself take
  // part.
  void SetUp() override { env_.clear_proxies(); }
  ScopedEnv env_;
};

// --- TLS trust -------------------------------------------------------------------------------

TEST_F(TransportTest, SelfSignedServerIsRefusedByBuiltInRootsAndAcceptedWithInjectedRoot) {
  // A fake service on TLS with a certificate of its own, which no built-in root signs.
  FakeService svc(FakeService::Options{.tls = true});
  const std::string url = svc.origin() + "/__control/health";
  // The directory name carries the process id, so test processes running at the same time don't
  // share the certificate files.
  const std::filesystem::path cert_dir =
      std::filesystem::temp_directory_path() / ("vt-cert-" + std::to_string(getpid()));
  std::filesystem::create_directories(cert_dir);
  std::ofstream(cert_dir / "cert.pem") << svc.cert_pem();

  // Neither the environment's certificate settings nor curl's own bundle variable may add trust.
  env_.set("SSL_CERT_FILE", (cert_dir / "cert.pem").string());
  env_.set("SSL_CERT_DIR", cert_dir.string());
  env_.set("CURL_CA_BUNDLE", (cert_dir / "cert.pem").string());

  // The client uses its built-in roots only, so the handshake fails even though all three
  // variables name the service's certificate.
  auto client = build_http_client();
  EXPECT_EQ(transport_text(send_request(client, Method::Get, url, std::nullopt, std::nullopt)),
            "http transport: error sending request for url (" + url + ")");

  // trust_anchors_pem lets the service's certificate verify, and the health route then answers 200
  // with {"ok":true}.
  auto trusting = build_http_client(ClientSettings{.trust_anchors_pem = svc.cert_pem()});
  auto ok = send_request(trusting, Method::Get, url, std::nullopt, std::nullopt);
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"ok":true})");
  std::filesystem::remove_all(cert_dir);
}

// Nine threads each use settings[t % 3], so threads 0, 3 and 6 rely on built-in roots alone and
// must fail verification. The other six trust the test root and must get the answer. Three rounds
// per thread give 27 results.
TEST_F(TransportTest, ClientsBuiltAtOnceOnSeveralThreadsAllVerify) {
  const vt::test::TestRoot root = make_test_root();
  LocalServer server([](const Request&) { return Answer{200, {}, R"({"ok":true})"}; }, &root);
  const std::string url = server.origin() + "/v1/app/pending";
  // Built-in roots only (the test root is not among them), the built-in roots and the test
  // root, the test root alone.
  const std::vector<ClientSettings> settings = {
      ClientSettings{},
      ClientSettings{.extra_trust_anchors_pem = root.cert_pem},
      ClientSettings{.trust_anchors_pem = root.cert_pem},
  };
  constexpr int kThreads = 9;
  constexpr int kRounds = 3;
  // Each thread writes only its own slots, t * kRounds + round, so the vector needs no lock.
  std::vector<std::string> results(kThreads * kRounds);
  // The latch counts all nine threads; none goes on until every one has arrived. This makes the
  // first build_http_client calls of the process overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait(); // the first clients of the process are built together
      for (int round = 0; round < kRounds; ++round) {
        auto client = build_http_client(settings[static_cast<size_t>(t) % settings.size()]);
        auto r = send_request(client, Method::Get, url, std::nullopt, std::nullopt);
        results[static_cast<size_t>(t * kRounds + round)] =
            r.ok() ? std::to_string(r->status) + " " + r->body : r.error().display();
      }
    });
  }
  for (auto& t : threads)
    t.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("thread " + std::to_string(t) + " round " + std::to_string(round));
      // t % 3 == 0 picks the threads that used ClientSettings{}, the only setting without the test
      // root.
      EXPECT_EQ(results[static_cast<size_t>(t * kRounds + round)],
                t % 3 == 0 ? "http transport: error sending request for url (" + url + ")"
                           : std::string(R"(200 {"ok":true})"));
    }
  }
}

TEST_F(TransportTest, AnHttpsProxyIsVerifiedAgainstTheSameRoots) {
  const vt::test::TestRoot root = make_test_root();
  // The proxy is a TLS server signed by the test root, so its origin is an https URL, and
  // connecting to it needs the root.
  LocalServer proxy([](const Request&) { return Answer{200, {}, R"({"via":"proxy"})"}; }, &root);
  // Nothing listens at the target: only a request that went through the proxy can succeed.
  const std::string target =
      "http://127.0.0.1:" + std::to_string(vt::test::unused_port()) + "/v1/app/pending";
  // The target is plain http, so HTTP_PROXY applies, and the proxy's own certificate has to verify
  // before any request goes through it.
  env_.set("HTTP_PROXY", proxy.origin());

  auto builtin = build_http_client();
  EXPECT_EQ(transport_text(send_request(builtin, Method::Get, target, std::nullopt, std::nullopt)),
            "http transport: error sending request for url (" + target + ")");
  // With built-in roots the TLS handshake to the proxy fails, so the proxy logs no request.
  EXPECT_TRUE(proxy.requests().empty());

  auto trusting = build_http_client(ClientSettings{.trust_anchors_pem = root.cert_pem});
  auto r = send_request(trusting, Method::Get, target, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->body, R"({"via":"proxy"})");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The proxy sees the full target URL, the form of a request addressed to a proxy.
  EXPECT_EQ(proxy.requests()[0].target, target);
}

// --- Proxies ---------------------------------------------------------------------------------

TEST_F(TransportTest, ProxyComesFromTheEnvironmentOnly) {
  // Nothing listens at the target: only a request routed through the proxy can succeed.
  const std::string target =
      "http://127.0.0.1:" + std::to_string(vt::test::unused_port()) + "/v1/app/pending";
  const std::string direct_failure =
      "http transport: error sending request for url (" + target + ")";
  // A canned answer for the scripted proxy; Content-Length 15 is the length of {"via":"proxy"}.
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n{\"via\":\"proxy\"}";
  struct Case {
    std::vector<std::pair<const char*, bool>> variables; // name, set to the proxy (or junk)
    bool via_proxy;
  };
  const std::vector<Case> cases = {
      {{{"HTTP_PROXY", true}}, true},
      {{{"http_proxy", true}}, true},
      {{{"ALL_PROXY", true}}, true},
      {{{"all_proxy", true}}, true},
      {{{"HTTPS_PROXY", true}}, false}, // an https proxy is not used for http
      {{{"HTTP_PROXY", true}, {"NO_PROXY", false}}, false},
      {{{"HTTP_PROXY", true}, {"no_proxy", false}}, false},
  };
  for (const Case& c : cases) {
    // With two variables set, the second is the one that decides the case, so it names the trace.
    SCOPED_TRACE(c.variables.size() > 1 ? c.variables[1].first : c.variables[0].first);
    // A fresh scripted proxy per case, so its request_head shows only this case's request.
    ScriptedServer proxy(answer);
    ScopedEnv env;
    for (const auto& [name, is_proxy] : c.variables) {
      env.set(name, is_proxy ? proxy.url("") : std::string("127.0.0.1"));
    }
    auto client = build_http_client();
    auto r = send_request(client, Method::Get, target, std::nullopt, std::nullopt);
    if (c.via_proxy) {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(r->body, R"({"via":"proxy"})");
      // The absolute request target shows it came to the proxy as a proxy request.
      EXPECT_EQ(proxy.request_head().substr(0, proxy.request_head().find("\r\n")),
                "GET " + target + " HTTP/1.1");
    } else {
      EXPECT_EQ(transport_text(r), direct_failure);
      // An empty head means the proxy never received a request.
      EXPECT_EQ(proxy.request_head(), "");
    }
  }
}

// --- Time-out and failures on the wire ---------------------------------------------------------

TEST_F(TransportTest, UnansweredRequestTimesOutAsSendError) {
  // The server sends nothing and holds the connection. Only the 300 ms time-out ends the request,
  // and no headers arrived, so it must report a send error.
  ScriptedServer silent("", ScriptedServer::After::Hold);
  const std::string url = silent.url("/v1/app/pending");
  auto client = build_http_client(ClientSettings{.timeout = std::chrono::milliseconds(300)});
  EXPECT_EQ(transport_text(send_request(client, Method::Get, url, std::nullopt, std::nullopt)),
            "http transport: error sending request for url (" + url + ")");
}

TEST_F(TransportTest, BodyCutShortIsABodyError) {
  // The head announces 100 body bytes, but only the start of an object follows, so the failure is
  // a body error, not a send error.
  ScriptedServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
  const std::string url = cut.url("/v1/user/me");
  auto client = build_http_client();
  EXPECT_EQ(transport_text(send_request(client, Method::Get, url, std::nullopt, std::nullopt)),
            "http transport: request or response body error for url (" + url + ")");
}

TEST_F(TransportTest, AStalledAnswerIsABodyErrorOnceTheHeadersOfTheFinalAnswerAreIn) {
  // A 3xx that is not followed is the final answer, so its body is the response body; the
  // body of a redirect being followed is only once some of it came.
  struct Case {
    const char* name;
    std::string reply; // then the server holds the connection
    const char* kind;
  };
  // The Location and Content-Length 100 are shared by the 3xx cases, with no body bytes after the
  // head.
  const std::string moved = "\r\nLocation: /elsewhere\r\nContent-Length: 100\r\n\r\n";
  // 300 and 305 are not followed, so their complete heads make them the final answer, and a stall
  // becomes a body error. A followed 302 that stalls before any body byte counts as a send error;
  // once "<html>" of its body has come, it is a body error. A head without its closing blank line
  // is still a send error.
  const std::vector<Case> cases = {
      {"200", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "request or response body error"},
      {"300", "HTTP/1.1 300 Multiple Choices" + moved, "request or response body error"},
      {"305", "HTTP/1.1 305 Use Proxy" + moved, "request or response body error"},
      {"302", "HTTP/1.1 302 Found" + moved, "error sending request"},
      {"302, part of its body", "HTTP/1.1 302 Found" + moved + "<html>",
       "request or response body error"},
      {"200, head unfinished", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n",
       "error sending request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hold keeps the connection open after the reply, so the 300 ms time-out is what ends each
    // case.
    ScriptedServer stalled(c.reply, ScriptedServer::After::Hold);
    const std::string url = stalled.url("/v1/user/me");
    auto client = build_http_client(ClientSettings{.timeout = std::chrono::milliseconds(300)});
    EXPECT_EQ(transport_text(send_request(client, Method::Get, url, std::nullopt, std::nullopt)),
              "http transport: " + std::string(c.kind) + " for url (" + url + ")");
  }
}

TEST_F(TransportTest, RefusedConnectionIsASendError) {
  // unused_port gives a port with no listener, so the connection is refused.
  const std::string url = "http://127.0.0.1:" + std::to_string(vt::test::unused_port()) + "/x";
  auto client = build_http_client();
  EXPECT_EQ(transport_text(send_request(client, Method::Get, url, std::nullopt, std::nullopt)),
            "http transport: error sending request for url (" + url + ")");
}

// --- Requests refused before anything is sent ----------------------------------------------------

TEST_F(TransportTest, RequestsThatCannotBeBuiltSendNothing) {
  FakeService svc;
  const std::string url = svc.origin() + "/v1/user/me";
  struct Case {
    std::string url;
    std::optional<std::string> bearer;
    std::string text;
  };
  // Relative, empty or schemeless URLs give a builder error with no URL in the text. ftp and file
  // URLs name the URL. A bearer holding CR LF, or a NUL byte, is refused rather than written into
  // a header. The NUL case is built with an explicit length of 6, because a plain literal would
  // end at the NUL.
  const std::vector<Case> cases = {
      {"/v1/user/me", std::nullopt, "http transport: builder error"},
      {"", std::nullopt, "http transport: builder error"},
      {"127.0.0.1/v1/user/me", std::nullopt, "http transport: builder error"},
      {"ftp://127.0.0.1/v1", std::nullopt,
       "http transport: builder error for url (ftp://127.0.0.1/v1)"},
      {"file:///etc/passwd", std::nullopt,
       "http transport: builder error for url (file:///etc/passwd)"},
      {url, "tok\r\nx-injected: 1", "http transport: builder error for url (" + url + ")"},
      {url, std::string("tok\0en", 6), "http transport: builder error for url (" + url + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto client = build_http_client();
    std::optional<std::string_view> bearer;
    if (c.bearer)
      bearer = *c.bearer;
    EXPECT_EQ(transport_text(send_request(client, Method::Get, c.url, bearer, std::nullopt)),
              c.text);
  }
  // The service's log is empty: none of the refused requests reached it.
  EXPECT_EQ(svc.requests(), R"({"requests":[]})");
}

// --- The request on the wire ----------------------------------------------------------------

TEST_F(TransportTest, RequestHeadHoldsOnlyTheFixedHeaders) {
  const std::string answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    Method method;
    std::optional<std::string> bearer;
    std::optional<std::string> form;
    std::string head; // after the request line and the host header
  };
  // The head is compared byte for byte, header case included. The form POST's length goes out as
  // "Content-Length", unlike the lower-case headers before it.
  const std::vector<Case> cases = {
      {Method::Get, std::nullopt, std::nullopt, "accept: application/json\r\n"},
      // An empty token still gives the scheme and its space; a padded one is sent as it is.
      {Method::Get, "", std::nullopt, "accept: application/json\r\nauthorization: Bearer \r\n"},
      {Method::Delete, " t ", std::nullopt,
       "accept: application/json\r\nauthorization: Bearer  t \r\n"},
      {Method::Post, std::nullopt, std::string("a=1"),
       "accept: application/json\r\ncontent-type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vt::http::wire_name(c.method));
    ScriptedServer server(answer);
    auto client = build_http_client();
    std::optional<std::string_view> bearer;
    if (c.bearer)
      bearer = *c.bearer;
    auto r = c.form
                 ? send_request(client, c.method, server.url("/p?x=1"), bearer, FormBody{*c.form})
                 : send_request(client, c.method, server.url("/p?x=1"), bearer, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->status, 204);
    // The expected head is the request line, Host with the scripted server's port, the case's
    // headers, and the blank line that ends the head.
    EXPECT_EQ(server.request_head(), std::string(vt::http::wire_name(c.method)) +
                                         " /p?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(server.port()) + "\r\n" + c.head + "\r\n");
  }
}

TEST_F(TransportTest, TheBodyIsExactlyTheBytesGiven) {
  LocalServer server([](const Request&) { return Answer{200, {}, "{}"}; });
  // The buffer has a NUL at index 7. substr(0, 13) stops two bytes into the following object, so
  // both views end before the buffer does.
  const std::string buffer = std::string(R"({"a":"x)") + '\0' + R"(y"}{"not":"sent"})";
  const std::vector<std::string_view> bodies = {
      std::string_view(buffer).substr(0, 8),  // ends inside a longer buffer
      std::string_view(buffer).substr(0, 13), // holds a NUL byte
  };
  for (std::string_view body : bodies) {
    for (bool form : {false, true}) {
      auto client = build_http_client();
      auto r = form ? send_request(client, Method::Post, server.origin() + "/b", std::nullopt,
                                   FormBody{body})
                    : send_request(client, Method::Put, server.origin() + "/b", std::nullopt, body);
      ASSERT_TRUE(r.ok()) << r.error().display();
    }
  }
  const std::vector<Request> got = server.requests();
  ASSERT_EQ(got.size(), 4u);
  // Requests arrive in send order: each view is sent first as a JSON PUT and then as a form POST,
  // so got[i] pairs with bodies[i / 2].
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].body, bodies[i / 2]) << i;
}

TEST_F(TransportTest, HttpsOffersHttp11Only) {
  const vt::test::TestRoot root = make_test_root();
  LocalServer server([](const Request&) { return Answer{200, {}, "{}"}; }, &root);
  auto client = build_http_client(ClientSettings{.trust_anchors_pem = root.cert_pem});
  auto r = send_request(client, Method::Get, server.origin() + "/v", std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().display();
  // The only ALPN protocol offered is http/1.1.
  EXPECT_EQ(server.alpn_offered(), std::vector<std::string>{"http/1.1"});
}

TEST_F(TransportTest, EachMethodGoesOnTheWireAsItsToken) {
  const std::string answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
  const std::vector<std::pair<Method, std::string>> cases = {
      {Method::Get, "GET"},     {Method::Post, "POST"},     {Method::Put, "PUT"},
      {Method::Patch, "PATCH"}, {Method::Delete, "DELETE"},
  };
  for (const auto& [method, token] : cases) {
    SCOPED_TRACE(token);
    EXPECT_EQ(vt::http::wire_name(method), token);
    // Each method goes out with and without a body, and the request line must carry the method's
    // token both times.
    for (bool with_body : {false, true}) {
      ScriptedServer server(answer);
      auto client = build_http_client();
      auto r = send_request(client, method, server.url("/m"), std::nullopt,
                            with_body ? std::optional<std::string_view>("{}") : std::nullopt);
      ASSERT_TRUE(r.ok()) << r.error().display();
      const std::string head = server.request_head();
      EXPECT_EQ(head.substr(0, head.find("\r\n")), token + " /m HTTP/1.1");
    }
  }
}

// --- Redirects -------------------------------------------------------------------------------

TEST_F(TransportTest, RedirectsAreFollowedUpToALimit) {
  FakeService svc;
  auto client = build_http_client();
  // The next answer is forced to a 302 pointing at the health route. The client follows it, so the
  // caller sees the health route's 200, not the 302.
  svc.force(R"({"status":302,"body":"moved","headers":[["Location","/__control/health"]]})");
  auto followed =
      send_request(client, Method::Get, svc.origin() + "/v1/old", std::nullopt, std::nullopt);
  ASSERT_TRUE(followed.ok()) << followed.error().display();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, R"({"ok":true})");

  const std::string loop = svc.origin() + "/v1/loop";
  // The loop answer is forced twenty times, more than the client follows, so it stops with a
  // redirect error that names the starting URL.
  svc.force(R"({"status":302,"path":"/v1/loop","times":20,"headers":[["Location","/v1/loop"]]})");
  EXPECT_EQ(transport_text(send_request(client, Method::Get, loop, std::nullopt, std::nullopt)),
            "http transport: error following redirect for url (" + loop + ")");

  const std::string away = svc.origin() + "/v1/away";
  // A Location with the file scheme is refused as a redirect error.
  svc.force(R"({"status":302,"headers":[["Location","file:///etc/passwd"]]})");
  EXPECT_EQ(transport_text(send_request(client, Method::Get, away, std::nullopt, std::nullopt)),
            "http transport: error following redirect for url (" + away + ")");
}

TEST_F(TransportTest, RedirectsNeverGoDownToHttpNorTakeTheBodyElsewhere) {
  const vt::test::TestRoot root = make_test_root();
  enum class Start { Http, Https };
  enum class Target { SameOrigin, OtherPort, HttpsOtherPort };
  struct Case {
    const char* name;
    Start start;
    int status;
    Target target;
    Method method;
    bool body;
    // What the target received: nothing (the redirect refused), or this method, with the
    // body or not.
    std::optional<Method> next;
    bool next_body = false;
  };
  // Going from https down to http is refused. Across origins, 307 and 308, which would resend the
  // body, are refused, and so is a 301 PUT. Within the origin, 307 and 308 keep the method and the
  // body. A 302, 301 POST or 303 PUT becomes a GET without a body, even across origins. A plain
  // GET may move across origins, and http may go up to https.
  const std::vector<Case> cases = {
      {"https to http 308 POST", Start::Https, 308, Target::OtherPort, Method::Post, true, {}},
      {"https to http 302 GET", Start::Https, 302, Target::OtherPort, Method::Get, false, {}},
      {"other port 307 POST", Start::Http, 307, Target::OtherPort, Method::Post, true, {}},
      {"other port 307 PUT", Start::Http, 307, Target::OtherPort, Method::Put, true, {}},
      {"other port 308 PATCH", Start::Http, 308, Target::OtherPort, Method::Patch, true, {}},
      {"other port 301 PUT", Start::Http, 301, Target::OtherPort, Method::Put, true, {}},
      {"same origin 307 POST", Start::Http, 307, Target::SameOrigin, Method::Post, true,
       Method::Post, true},
      {"same origin 308 PUT", Start::Http, 308, Target::SameOrigin, Method::Put, true, Method::Put,
       true},
      {"same origin 302 POST", Start::Http, 302, Target::SameOrigin, Method::Post, true,
       Method::Get},
      {"other port 302 POST", Start::Http, 302, Target::OtherPort, Method::Post, true, Method::Get},
      {"other port 301 POST", Start::Http, 301, Target::OtherPort, Method::Post, true, Method::Get},
      {"other port 303 PUT", Start::Http, 303, Target::OtherPort, Method::Put, true, Method::Get},
      {"other port 307 GET", Start::Http, 307, Target::OtherPort, Method::Get, false, Method::Get},
      {"http to https 302 GET", Start::Http, 302, Target::HttpsOtherPort, Method::Get, false,
       Method::Get},
  };
  // The body carries a password-like field, so a resent body would be visible at the target.
  const std::string body = R"({"new_password":"s3cret"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ok = [](const Request&) { return Answer{200, {}, R"({"ok":true})"}; };
    // The redirect target is a TLS server only in the up-to-https case.
    LocalServer other(ok, c.target == Target::HttpsOtherPort ? &root : nullptr);
    // A same-origin redirect uses a relative Location. The other cases point at the second
    // server's full origin.
    const std::string location =
        c.target == Target::SameOrigin ? std::string("/next") : other.origin() + "/next";
    // The first server answers /start with the case's redirect, and answers any later request (the
    // same-origin /next) with 200.
    LocalServer first(
        [&](const Request& r) {
          if (r.target == "/start")
            return Answer{c.status, {{"Location", location}}, "moved"};
          return Answer{200, {}, R"({"ok":true})"};
        },
        c.start == Start::Https ? &root : nullptr);
    const std::string url = first.origin() + "/start";

    auto client = build_http_client(ClientSettings{.trust_anchors_pem = root.cert_pem});
    auto r = send_request(client, c.method, url, "tok",
                          c.body ? std::optional<std::string_view>(body) : std::nullopt);

    // The first request at the first server must be the original one, with its body if the case
    // sent one. What remains are follow-ups. For another origin, the first server must have
    // nothing more, and the follow-up is looked for at the other server.
    std::vector<Request> at_target = first.requests();
    ASSERT_FALSE(at_target.empty());
    EXPECT_EQ(at_target[0].body, c.body ? body : "");
    at_target.erase(at_target.begin());
    if (c.target != Target::SameOrigin) {
      EXPECT_TRUE(at_target.empty());
      at_target = other.requests();
    }
    if (!c.next) {
      EXPECT_EQ(transport_text(r),
                "http transport: error following redirect for url (" + url + ")");
      EXPECT_TRUE(at_target.empty());
      // A refused redirect never even opens a connection to its target.
      EXPECT_EQ(other.connections(), 0);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"ok":true})");
    ASSERT_EQ(at_target.size(), 1u);
    const Request& got = at_target[0];
    EXPECT_EQ(got.method, vt::http::wire_name(*c.next));
    EXPECT_EQ(got.target, "/next");
    EXPECT_EQ(got.body, c.next_body ? body : "");
    // A content type goes with the follow-up exactly when the body was resent.
    EXPECT_EQ(got.header("content-type").has_value(), c.next_body);
    // The bearer goes to the origin it was meant for, never to another one.
    EXPECT_EQ(got.header("authorization"), c.target == Target::SameOrigin
                                               ? std::optional<std::string>("Bearer tok")
                                               : std::nullopt);
  }
}

// Chains across several servers. Server 0 is the service, where the chain starts; step i is
// answered by its server with its status and a Location naming step i + 1 (the last step's
// Location names a server of its own, which a followed chain would reach).
TEST_F(TransportTest, RedirectChainsAreJudgedHopByHop) {
  const vt::test::TestRoot root = make_test_root();
  enum Kind : bool { Plain = false, Tls = true };
  struct Step {
    size_t server;
    int status;
  };
  struct Case {
    const char* name;
    std::vector<Kind> servers;
    Method method;
    std::vector<Step> steps;
    // Per step that was reached: the method it came with and its authorization, "-" for none.
    std::vector<std::string> seen;
    std::string result; // "status body", or "redirect" for a redirect refused
  };
  // The cases show the rules. 300, 304, 305 and 306 come back as they are, also after a followed
  // 301. The bearer stays behind once the chain leaves the service, even when it comes back. A
  // step down to http anywhere in the chain refuses the redirect.
  const std::vector<Case> cases = {
      // Not redirects that are followed: the answer itself comes back.
      {"300",
       {Plain, Plain},
       Method::Get,
       {{0, 300}, {1, 200}},
       {"GET Bearer tok"},
       "status 300 moved"},
      {"304", {Plain, Plain}, Method::Get, {{0, 304}, {1, 200}}, {"GET Bearer tok"}, "status 304 "},
      {"305",
       {Plain, Plain},
       Method::Get,
       {{0, 305}, {1, 200}},
       {"GET Bearer tok"},
       "status 305 moved"},
      {"306",
       {Plain, Plain},
       Method::Delete,
       {{0, 306}, {1, 200}},
       {"DELETE Bearer tok"},
       "status 306 moved"},
      {"followed, then 300",
       {Plain, Plain},
       Method::Get,
       {{0, 301}, {0, 300}, {1, 200}},
       {"GET Bearer tok", "GET Bearer tok"},
       "status 300 moved"},
      // Once the chain has left the service the bearer stays behind, also back at the service.
      {"service, other, service",
       {Plain, Plain},
       Method::Delete,
       {{0, 307}, {1, 307}, {0, 200}},
       {"DELETE Bearer tok", "DELETE -", "DELETE -"},
       R"(status 200 {"ok":true})"},
      {"service twice, other, service",
       {Plain, Plain},
       Method::Get,
       {{0, 302}, {0, 302}, {1, 302}, {0, 200}},
       {"GET Bearer tok", "GET Bearer tok", "GET -", "GET -"},
       R"(status 200 {"ok":true})"},
      // Never down from https to http, wherever in the chain.
      {"http, https, http",
       {Plain, Tls, Plain},
       Method::Get,
       {{0, 302}, {1, 302}, {2, 200}},
       {"GET Bearer tok", "GET -"},
       "redirect"},
      {"https, https, http",
       {Tls, Tls, Plain},
       Method::Get,
       {{0, 308}, {1, 308}, {2, 200}},
       {"GET Bearer tok", "GET -"},
       "redirect"},
      {"http, https, https",
       {Plain, Tls, Tls},
       Method::Get,
       {{0, 302}, {1, 302}, {2, 200}},
       {"GET Bearer tok", "GET -", "GET -"},
       R"(status 200 {"ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    // Handlers read origins under the mutex, and it is filled under the mutex once every server
    // exists. The first request is only sent after that.
    std::vector<std::string> origins; // filled once every server listens
    std::vector<std::unique_ptr<LocalServer>> servers;
    for (Kind kind : c.servers) {
      servers.push_back(std::make_unique<LocalServer>(
          [&](const Request& r) {
            // The step number is read from the "/hop/N" target.
            const size_t step = std::stoul(r.target.substr(std::string("/hop/").size()));
            // The last step answers 200 from whichever server it is on, without asking for
            // origins.
            if (step + 1 == c.steps.size())
              return Answer{200, {}, R"({"ok":true})"};
            std::lock_guard<std::mutex> lock(mutex);
            // The Location names the next step's server and number, so the chain can move between
            // servers in any order.
            const std::string next =
                origins[c.steps[step + 1].server] + "/hop/" + std::to_string(step + 1);
            const int status = c.steps[step].status;
            // A 304 has no body.
            return Answer{status, {{"Location", next}}, status == 304 ? "" : "moved"};
          },
          kind == Tls ? &root : nullptr));
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& server : servers)
        origins.push_back(server->origin());
    }
    const std::string url = origins[0] + "/hop/0";
    auto client = build_http_client(ClientSettings{.trust_anchors_pem = root.cert_pem});
    auto r = send_request(client, c.method, url, "tok", std::nullopt);
    if (c.result == "redirect") {
      EXPECT_EQ(transport_text(r),
                "http transport: error following redirect for url (" + url + ")");
    } else {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ("status " + std::to_string(r->status) + " " + r->body, c.result);
      // A 3xx that came back as the final answer must also be judged by check_response as an Http
      // error, with the body in its text.
      if (r->status != 200) {
        const auto judged = vt::http::check_response(r->status, r->body);
        ASSERT_FALSE(judged.ok());
        EXPECT_TRUE(judged.error().is<HttpError::Http>());
        EXPECT_EQ(judged.error().display(), "http " + std::to_string(r->status) + ": " + r->body);
      }
    }

    // For each step, the requests for "/hop/step" are read from that step's server and recorded as
    // method plus authorization, or "-". The order follows the steps, not arrival.
    std::vector<std::string> seen;
    std::vector<bool> reached(servers.size(), false);
    for (size_t step = 0; step < c.steps.size(); ++step) {
      const size_t at = c.steps[step].server;
      for (const Request& got : servers[at]->requests()) {
        if (got.target == "/hop/" + std::to_string(step)) {
          seen.push_back(got.method + " " + got.header("authorization").value_or("-"));
          reached[at] = true;
        }
      }
    }
    EXPECT_EQ(seen, c.seen);
    // A server the chain did not get to was never even connected to.
    for (size_t i = 0; i < servers.size(); ++i) {
      if (!reached[i]) {
        EXPECT_EQ(servers[i]->connections(), 0) << "server " << i;
      }
    }
  }
}

// A plain server redirects to a TLS server, and only HTTPS_PROXY is set. The http hop must go
// direct. The https hop must ask the proxy for a tunnel, which the proxy refuses with 403, so the
// request fails as a send error and the secure server is never reached.
TEST_F(TransportTest, EachHopTakesTheProxyOfItsOwnScheme) {
  const vt::test::TestRoot root = make_test_root();
  LocalServer secure([](const Request&) { return Answer{200, {}, R"({"ok":true})"}; }, &root);
  const std::string next = secure.origin() + "/next";
  LocalServer plain([&](const Request&) { return Answer{302, {{"Location", next}}, "moved"}; });
  // Refuses the tunnel: the client's CONNECT is all there is to see.
  ScriptedServer proxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  env_.set("HTTPS_PROXY", proxy.url(""));

  const std::string url = plain.origin() + "/start";
  auto client = build_http_client(ClientSettings{.trust_anchors_pem = root.cert_pem});
  auto r = send_request(client, Method::Get, url, std::nullopt, std::nullopt);
  EXPECT_EQ(transport_text(r), "http transport: error sending request for url (" + url + ")");
  // The http hop went straight to its server (a proxy request would name the whole URL).
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0].target, "/start");
  const std::string head = proxy.request_head();
  EXPECT_EQ(head.substr(0, head.find("\r\n")),
            "CONNECT 127.0.0.1:" + std::to_string(secure.port()) + " HTTP/1.1");
  EXPECT_EQ(secure.connections(), 0);
}

TEST_F(TransportTest, HostsAreTheSameOriginWhateverTheirCase) {
  // The names are never looked up: every hop goes through the proxy on 127.0.0.1.
  LocalServer proxy([](const Request& r) {
    // Every hop reaches the proxy with its full URL as the target, and the host's case changes on
    // each hop. The bearer reaching all three shows the origins are compared without regard to
    // case.
    if (r.target == "http://az.test/start")
      return Answer{307, {{"Location", "http://AZ.TEST/next"}}, ""};
    if (r.target == "http://AZ.TEST/next")
      return Answer{307, {{"Location", "http://Az.test/last"}}, ""};
    return Answer{200, {}, R"({"ok":true})"};
  });
  env_.set("HTTP_PROXY", proxy.origin());
  auto client = build_http_client();
  auto r = send_request(client, Method::Delete, "http://az.test/start", "tok", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().display();
  std::vector<std::string> seen;
  for (const Request& got : proxy.requests())
    seen.push_back(got.target + " " + got.header("authorization").value_or("-"));
  EXPECT_EQ(seen, (std::vector<std::string>{"http://az.test/start Bearer tok",
                                            "http://AZ.TEST/next Bearer tok",
                                            "http://Az.test/last Bearer tok"}));
}

TEST_F(TransportTest, ASameOriginChainIsFollowedForTenRedirectsNotEleven) {
  for (int redirects : {10, 11}) {
    SCOPED_TRACE(redirects);
    // Hop N redirects to hop N + 1 until N reaches the case's count. With 10, hop 10 answers 200.
    // With 11, hop 10 redirects once more and that redirect is refused.
    LocalServer server([redirects](const Request& r) {
      const int hop = std::stoi(r.target.substr(std::string("/hop/").size()));
      if (hop < redirects)
        return Answer{308, {{"Location", "/hop/" + std::to_string(hop + 1)}}, ""};
      return Answer{200, {}, R"({"ok":true})"};
    });
    const std::string url = server.origin() + "/hop/0";
    auto client = build_http_client();
    // 308 keeps the method and the body, and every hop is same-origin, so the POST body and the
    // bearer reach each hop.
    auto r = send_request(client, Method::Post, url, "tok", R"({"a":1})");
    const std::vector<Request> got = server.requests();
    // Either way hops 0 to 10 are requested. With 11 redirects, hop 11 is never asked for.
    ASSERT_EQ(got.size(), 11u); // the eleventh redirect is not followed
    for (const Request& hop : got) {
      EXPECT_EQ(hop.method, "POST");
      EXPECT_EQ(hop.body, R"({"a":1})");
      EXPECT_EQ(hop.header("authorization"), "Bearer tok");
    }
    if (redirects == 10) {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(r->body, R"({"ok":true})");
    } else {
      EXPECT_EQ(transport_text(r),
                "http transport: error following redirect for url (" + url + ")");
    }
  }
}

} // namespace

namespace {

// Scans the process's memory map (/proc/self/maps, a Linux file) and is true as soon as any line
// contains the given text.
bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos)
      return true;
  }
  return false;
}

// The transport's libraries come with the first client, not with the process (each test case
// runs in a process of its own); several threads building the first clients at once is
// ClientsBuiltAtOnceOnSeveralThreadsAllVerify.
TEST_F(TransportTest, LibcurlIsLoadedWithTheFirstClient) {
  // No client has been built yet in this process, so libcurl must not be mapped.
  EXPECT_FALSE(mapped("/libcurl.so"));
  const vt::test::TestRoot root = make_test_root();
  LocalServer server([](const Request&) { return Answer{200, {}, R"({"ok":true})"}; }, &root);
  auto client = build_http_client(ClientSettings{.trust_anchors_pem = root.cert_pem});
  // Checked right after the client is built and before any request, so building alone is what maps
  // the library.
  EXPECT_TRUE(mapped("/libcurl.so"));
  auto r = send_request(client, Method::Get, server.origin() + "/v1/app/pending", std::nullopt,
                        std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->body, R"({"ok":true})");
}

} // namespace
