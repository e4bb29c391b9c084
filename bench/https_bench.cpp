// One HTTPS exchange through build_http_client + send_request with the built-in trust anchors
// (plus a test root, so the handshake completes) next to the same exchange trusting the test
// root alone, against a TLS server on 127.0.0.1 in this process. Best of N each, interleaved;
// the ratio is the figure (goal: at most 1.2).
//
//   https_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "local_server.hpp"

namespace {

using vt::http::ClientSettings;

// Milliseconds for one whole operation: a new client, one GET, the client dropped.
double exchange_ms(const ClientSettings& settings, const std::string& url) {
  const auto start = std::chrono::steady_clock::now();
  {
    auto client = vt::http::build_http_client(settings);
    auto r = vt::http::send_request(client, vt::http::Method::Get, url, std::nullopt, std::nullopt);
    if (!r.ok() || r->status != 200) {
      std::fprintf(stderr, "exchange failed: %s\n",
                   r.ok() ? std::to_string(r->status).c_str() : r.error().display().c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // A direct connection whatever the environment says.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"}) {
    unsetenv(name);
  }
  const vt::test::TestRoot root = vt::test::make_test_root();
  vt::test::LocalServer server(
      [](const vt::test::Request&) {
        return vt::test::Answer{200, {{"Content-Type", "application/json"}}, R"({"items":[]})"};
      },
      &root);
  const std::string url = server.origin() + "/v1/app/pending";
  const ClientSettings builtin{.extra_trust_anchors_pem = root.cert_pem};
  const ClientSettings alone{.trust_anchors_pem = root.cert_pem};

  // The first client of each kind parses its roots; that is paid once per process.
  const double first_builtin = exchange_ms(builtin, url);
  const double first_alone = exchange_ms(alone, url);

  std::vector<double> with_builtin;
  std::vector<double> root_alone;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      with_builtin.push_back(exchange_ms(builtin, url));
      root_alone.push_back(exchange_ms(alone, url));
    } else {
      root_alone.push_back(exchange_ms(alone, url));
      with_builtin.push_back(exchange_ms(builtin, url));
    }
  }
  const double best_builtin = *std::min_element(with_builtin.begin(), with_builtin.end());
  const double best_alone = *std::min_element(root_alone.begin(), root_alone.end());
  std::printf("https exchange, %d rounds interleaved (ms)      best   median  first\n", rounds);
  std::printf("  built-in roots + test root               %7.3f %7.3f %7.3f\n", best_builtin,
              median(with_builtin), first_builtin);
  std::printf("  test root alone                          %7.3f %7.3f %7.3f\n", best_alone,
              median(root_alone), first_alone);
  std::printf("ratio built-in / test root alone (best): %.2f (goal <= 1.20)\n",
              best_builtin / best_alone);
  return 0;
}
