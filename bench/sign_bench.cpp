// Signatures per second of sign_b64url, next to OpenSSL's P-256 sign rate measured in the same
// run (when the openssl command is there). Recorded for comparison, not a target.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/device_key.hpp"

namespace {

double our_rate(double seconds) {
  const vt::crypto::DeviceKey key = vt::crypto::generate_device_key();
  // A message of the size of a signed verdict.
  const std::string message =
      "{\"decided_at\":\"2025-01-01T00:00:00.000Z\",\"decision\":\"approved\",\"device_id\":"
      "\"dev_0123456789\",\"host_instance\":\"host-a\",\"nonce\":\"n-0123456789abcdef\","
      "\"payload_hash\":\"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab"
      "cdef\",\"profile_id\":\"prf_1\",\"reason\":null,\"request_id\":\"req_1\",\"schema_version\":"
      "2,\"verdict_id\":\"vrd_req_1\"}";
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  long count = 0;
  std::size_t sink = 0;
  auto now = start;
  while (now < until) {
    for (int i = 0; i < 50; ++i)
      sink += vt::crypto::sign_b64url(key, message).size();
    count += 50;
    now = clock::now();
  }
  if (sink != static_cast<std::size_t>(count) * 86)
    std::fputs("unexpected length\n", stderr);
  return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
}

// The sign/s column of "openssl speed ecdsap256"; 0 when the command is missing or silent.
double openssl_rate() {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0)
    return 0;
  FILE *pipe = popen("openssl speed -seconds 2 ecdsap256 2>/dev/null", "r");
  if (pipe == nullptr)
    return 0;
  std::string line;
  double rate = 0;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    line = buf;
    if (line.find("ecdsa (nistp256)") == std::string::npos)
      continue;
    std::istringstream in(line);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;)
      tokens.push_back(t);
    if (tokens.size() >= 2)
      rate = std::strtod(tokens[tokens.size() - 2].c_str(), nullptr);
  }
  pclose(pipe);
  return rate;
}

} // namespace

int main() {
  const double ours = our_rate(2.0);
  std::printf("sign_b64url (mbedTLS, deterministic): %.0f signatures/s\n", ours);
  const double reference = openssl_rate();
  if (reference <= 0) {
    std::printf("openssl speed ecdsap256: not available\n");
    return 0;
  }
  std::printf("openssl speed ecdsap256 sign:         %.0f signatures/s\n", reference);
  std::printf("ratio sign_b64url / openssl:          %.3f\n", ours / reference);
  return 0;
}
