// The shared certificate stores: every compiled-in root is in the built-in one, and the same
// roots are parsed once and shared by every client that trusts them.

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "http/trust_anchors.hpp"
#include "http/trust_store.hpp"
#include "local_server.hpp"

using vt::http::build_http_client;
using vt::http::builtin_trust_store;
using vt::http::ClientSettings;

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";

size_t certificates_in(std::string_view pem) {
  size_t n = 0;
  for (size_t at = pem.find(kBegin); at != std::string_view::npos;
       at = pem.find(kBegin, at + kBegin.size())) {
    ++n;
  }
  return n;
}

// Certificates in the store; fails the test on anything else in it.
size_t certificates_in(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  size_t n = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    EXPECT_EQ(X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)), X509_LU_X509);
    ++n;
  }
  return n;
}

TEST(TrustStore, TheBuiltInStoreHoldsEveryCompiledInRoot) {
  // The build compiles in each file of the folder that holds a certificate.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VANTREL_CA_CERTS_DIR)) {
    if (entry.path().extension() != ".crt")
      continue;
    std::ostringstream text;
    text << std::ifstream(entry.path()).rdbuf();
    files += certificates_in(text.str()) > 0 ? 1 : 0;
  }
  const size_t compiled_in = certificates_in(vt::http::builtin_trust_anchors());
  EXPECT_GT(compiled_in, 1u);
  EXPECT_EQ(compiled_in, files);
  ASSERT_NE(builtin_trust_store(), nullptr);
  EXPECT_EQ(certificates_in(builtin_trust_store()), compiled_in);
}

TEST(TrustStore, TheSameRootsGiveTheSameStore) {
  const vt::test::TestRoot root = vt::test::make_test_root();
  const size_t builtin = certificates_in(builtin_trust_store());
  EXPECT_EQ(builtin_trust_store(), builtin_trust_store());

  struct Case {
    const char* name;
    ClientSettings settings;
    X509_STORE* expected; // null: a store of its own, not the built-in one
    size_t certificates;
  };
  const std::vector<Case> cases = {
      {"built-in", ClientSettings{}, builtin_trust_store(), builtin},
      {"built-in and one more", ClientSettings{.extra_trust_anchors_pem = root.cert_pem}, nullptr,
       builtin + 1},
      {"one root alone", ClientSettings{.trust_anchors_pem = root.cert_pem}, nullptr, 1},
  };
  std::vector<X509_STORE*> stores;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = build_http_client(c.settings);
    auto second = build_http_client(c.settings);
    X509_STORE* store = first.verify_store();
    EXPECT_EQ(second.verify_store(), store);
    if (c.expected != nullptr) {
      EXPECT_EQ(store, c.expected);
    } else {
      EXPECT_NE(store, builtin_trust_store());
    }
    EXPECT_EQ(certificates_in(store), c.certificates);
    for (X509_STORE* other : stores)
      EXPECT_NE(store, other);
    stores.push_back(store);
  }
}

} // namespace
