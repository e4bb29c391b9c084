// The HTTP client against real servers on 127.0.0.1: trust anchors, proxies, time-out and the
// transport error texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "fake_service.hpp"
#include "http/client.hpp"
#include "scoped_env.hpp"
#include "scripted_server.hpp"

using vt::http::build_http_client;
using vt::http::ClientSettings;
using vt::http::HttpError;
using vt::http::send_request;
using vt::test::FakeService;
using vt::test::ScopedEnv;
using vt::test::ScriptedServer;

namespace {

std::string transport_text(const vt::Result<vt::http::Response, HttpError> &r) {
  if (r.ok())
    return "status " + std::to_string(r->status);
  EXPECT_TRUE(r.error().is<HttpError::Transport>()) << r.error().display();
  return r.error().display();
}

class TransportTest : public ::testing::Test {
protected:
  void SetUp() override { env_.clear_proxies(); }
  ScopedEnv env_;
};

// --- TLS trust -------------------------------------------------------------------------------

TEST_F(TransportTest, SelfSignedServerIsRefusedByBuiltInRootsAndAcceptedWithInjectedRoot) {
  FakeService svc(FakeService::Options{.tls = true});
  const std::string url = svc.origin() + "/__control/health";
  const std::filesystem::path cert_dir =
      std::filesystem::temp_directory_path() / ("vt-cert-" + std::to_string(getpid()));
  std::filesystem::create_directories(cert_dir);
  std::ofstream(cert_dir / "cert.pem") << svc.cert_pem();

  // Neither the environment's certificate settings nor curl's own bundle variable may add trust.
  env_.set("SSL_CERT_FILE", (cert_dir / "cert.pem").string());
  env_.set("SSL_CERT_DIR", cert_dir.string());
  env_.set("CURL_CA_BUNDLE", (cert_dir / "cert.pem").string());

  auto client = build_http_client();
  EXPECT_EQ(transport_text(send_request(client, "GET", url, std::nullopt, std::nullopt)),
            "http transport: error sending request for url (" + url + ")");

  auto trusting = build_http_client(ClientSettings{.trust_anchors_pem = svc.cert_pem()});
  auto ok = send_request(trusting, "GET", url, std::nullopt, std::nullopt);
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"ok":true})");
  std::filesystem::remove_all(cert_dir);
}

// --- Proxies ---------------------------------------------------------------------------------

TEST_F(TransportTest, ProxyComesFromTheEnvironmentOnly) {
  // Nothing listens at the target: only a request routed through the proxy can succeed.
  const std::string target =
      "http://127.0.0.1:" + std::to_string(vt::test::unused_port()) + "/v1/app/pending";
  const std::string direct_failure =
      "http transport: error sending request for url (" + target + ")";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n{\"via\":\"proxy\"}";
  struct Case {
    std::vector<std::pair<const char *, bool>> variables; // name, set to the proxy (or junk)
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
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variables.size() > 1 ? c.variables[1].first : c.variables[0].first);
    ScriptedServer proxy(answer);
    ScopedEnv env;
    for (const auto &[name, is_proxy] : c.variables) {
      env.set(name, is_proxy ? proxy.url("") : std::string("127.0.0.1"));
    }
    auto client = build_http_client();
    auto r = send_request(client, "GET", target, std::nullopt, std::nullopt);
    if (c.via_proxy) {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(r->body, R"({"via":"proxy"})");
      // The absolute request target shows it came to the proxy as a proxy request.
      EXPECT_EQ(proxy.request_head().substr(0, proxy.request_head().find("\r\n")),
                "GET " + target + " HTTP/1.1");
    } else {
      EXPECT_EQ(transport_text(r), direct_failure);
      EXPECT_EQ(proxy.request_head(), "");
    }
  }
}

// --- Time-out and failures on the wire ---------------------------------------------------------

TEST_F(TransportTest, UnansweredRequestTimesOutAsSendError) {
  ScriptedServer silent("", ScriptedServer::After::Hold);
  const std::string url = silent.url("/v1/app/pending");
  auto client = build_http_client(ClientSettings{.timeout = std::chrono::milliseconds(300)});
  EXPECT_EQ(transport_text(send_request(client, "GET", url, std::nullopt, std::nullopt)),
            "http transport: error sending request for url (" + url + ")");
}

TEST_F(TransportTest, BodyCutShortIsABodyError) {
  ScriptedServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
  const std::string url = cut.url("/v1/user/me");
  auto client = build_http_client();
  EXPECT_EQ(transport_text(send_request(client, "GET", url, std::nullopt, std::nullopt)),
            "http transport: request or response body error for url (" + url + ")");
}

TEST_F(TransportTest, RefusedConnectionIsASendError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(vt::test::unused_port()) + "/x";
  auto client = build_http_client();
  EXPECT_EQ(transport_text(send_request(client, "GET", url, std::nullopt, std::nullopt)),
            "http transport: error sending request for url (" + url + ")");
}

// --- Requests refused before anything is sent ----------------------------------------------------

TEST_F(TransportTest, RequestsThatCannotBeBuiltSendNothing) {
  FakeService svc;
  const std::string url = svc.origin() + "/v1/user/me";
  struct Case {
    std::string method;
    std::string url;
    std::optional<std::string> bearer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"GE T", url, std::nullopt, "http transport: method: invalid HTTP method"},
      {"", url, std::nullopt, "http transport: method: invalid HTTP method"},
      {"GET", "/v1/user/me", std::nullopt, "http transport: builder error"},
      {"GET", "", std::nullopt, "http transport: builder error"},
      {"GET", "127.0.0.1/v1/user/me", std::nullopt, "http transport: builder error"},
      {"GET", "ftp://127.0.0.1/v1", std::nullopt,
       "http transport: builder error for url (ftp://127.0.0.1/v1)"},
      {"GET", "file:///etc/passwd", std::nullopt,
       "http transport: builder error for url (file:///etc/passwd)"},
      {"GET", url, "tok\r\nx-injected: 1", "http transport: builder error for url (" + url + ")"},
      {"GET", url, std::string("tok\0en", 6),
       "http transport: builder error for url (" + url + ")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    auto client = build_http_client();
    std::optional<std::string_view> bearer;
    if (c.bearer)
      bearer = *c.bearer;
    EXPECT_EQ(transport_text(send_request(client, c.method, c.url, bearer, std::nullopt)), c.text);
  }
  EXPECT_EQ(svc.requests(), R"({"requests":[]})");
}

// --- The request on the wire ----------------------------------------------------------------

TEST_F(TransportTest, RequestHeadHoldsOnlyTheFixedHeaders) {
  const std::string answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    std::string method;
    std::optional<std::string> bearer;
    std::optional<std::string> body;
    std::string head; // after the request line and the host header
  };
  const std::vector<Case> cases = {
      {"GET", std::nullopt, std::nullopt, "accept: application/json\r\n"},
      // An empty token still gives the scheme and its space; a padded one is sent as it is.
      {"GET", "", std::nullopt, "accept: application/json\r\nauthorization: Bearer \r\n"},
      {"DELETE", " t ", std::nullopt, "accept: application/json\r\nauthorization: Bearer  t \r\n"},
      {"POST_FORM", std::nullopt, std::string("a=1"),
       "accept: application/json\r\ncontent-type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 3\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    ScriptedServer server(answer);
    auto client = build_http_client();
    std::optional<std::string_view> bearer;
    std::optional<std::string_view> body;
    if (c.bearer)
      bearer = *c.bearer;
    if (c.body)
      body = *c.body;
    auto r = send_request(client, c.method, server.url("/p?x=1"), bearer, body);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->status, 204);
    const std::string method = c.method == "POST_FORM" ? "POST" : c.method;
    EXPECT_EQ(server.request_head(), method + " /p?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(server.port()) + "\r\n" + c.head + "\r\n");
  }
}

// --- Redirects -------------------------------------------------------------------------------

TEST_F(TransportTest, RedirectsAreFollowedUpToALimit) {
  FakeService svc;
  auto client = build_http_client();
  svc.force(R"({"status":302,"body":"moved","headers":[["Location","/__control/health"]]})");
  auto followed = send_request(client, "GET", svc.origin() + "/v1/old", std::nullopt, std::nullopt);
  ASSERT_TRUE(followed.ok()) << followed.error().display();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, R"({"ok":true})");

  const std::string loop = svc.origin() + "/v1/loop";
  svc.force(R"({"status":302,"path":"/v1/loop","times":20,"headers":[["Location","/v1/loop"]]})");
  EXPECT_EQ(transport_text(send_request(client, "GET", loop, std::nullopt, std::nullopt)),
            "http transport: error following redirect for url (" + loop + ")");

  const std::string away = svc.origin() + "/v1/away";
  svc.force(R"({"status":302,"headers":[["Location","file:///etc/passwd"]]})");
  EXPECT_EQ(transport_text(send_request(client, "GET", away, std::nullopt, std::nullopt)),
            "http transport: error following redirect for url (" + away + ")");
}

} // namespace
