/*
 * Tests the device key code: loading a 32-byte P-256 scalar, its base64url stored form, the public
 * key as SPKI text, deterministic signatures in fixed-width raw r||s form, key generation from a
 * random source, and wiping the secret. Small helpers convert hex, decode base64url and load keys,
 * recording a test failure when these fail. One test writes keys and signatures to a temporary
 * file and runs an external Python script that verifies them independently.
 */
#include "crypto/device_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "crypto/os_random.hpp"
#include "encoding/base64url.hpp"

namespace {

using vt::crypto::DeviceKey;
using vt::crypto::encode_device_key;
using vt::crypto::encode_public_key_spki;
using vt::crypto::enrollment_pop_signature;
using vt::crypto::generate_device_key;
using vt::crypto::sign_b64url;
using vt::crypto::signing_key_from_bytes;
using vt::encoding::base64url_decode;
using vt::encoding::base64url_encode;

using Bytes = std::vector<std::uint8_t>;

// Two hex digits per byte through stoi in base 16, e.g. "C9AF" gives {0xC9, 0xAF}; the i + 1 bound
// drops a trailing odd digit.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Lowercase, high nibble first, so any message bytes (empty, tabs or UTF-8) pass through the
// tab-separated case file intact.
std::string to_hex(std::string_view bytes) {
  static const char *digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A bad text is reported and yields an empty vector, so later size checks fail instead of reading
// past the end.
Bytes decode(std::string_view text) {
  auto r = base64url_decode(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Bytes{};
}

DeviceKey load(const Bytes &d) {
  auto key = signing_key_from_bytes(d);
  EXPECT_TRUE(key.ok()) << key.error();
  return std::move(key).value();
}

// The private key of the P-256 test vectors of RFC 6979, appendix A.2.5.
const Bytes kRfcKey = hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
// The order is the first scalar out of range, and the order minus one is the largest scalar that
// loads.
const Bytes kOrder = hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
const Bytes kOrderMinusOne =
    hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550");

// The first messages "m0", "m1", ... whose signature has r, and s, below 2^248. The search is
// fixed (deterministic signatures) and bounded; about one message in 256 qualifies for each.
std::pair<std::string, std::string> short_rs_messages(const DeviceKey &key) {
  std::string short_r;
  std::string short_s;
  for (int i = 0; i < 4000 && (short_r.empty() || short_s.empty()); ++i) {
    const std::string m = "m" + std::to_string(i);
    const Bytes raw = decode(sign_b64url(key, m));
    // Byte 0 is the top byte of r and byte 32 the top byte of s; a signature that is not 64 bytes
    // ends the search.
    if (raw.size() != 64)
      break;
    if (short_r.empty() && raw[0] == 0)
      short_r = m;
    if (short_s.empty() && raw[32] == 0)
      short_s = m;
  }
  EXPECT_FALSE(short_r.empty() || short_s.empty());
  return {short_r, short_s};
}

// The 26 header bytes and 04, in base64url.
constexpr std::string_view kSpkiPrefix = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE";

// The SPKI is 91 bytes: 26 header bytes and 04, then x at 27..58 and y at 59..90 (27 + 32 = 59, 59
// + 32 = 91).
TEST(DeviceKeySigning, MatchesTheRfc6979Vectors) {
  const DeviceKey key = load(kRfcKey);
  const Bytes spki = decode(encode_public_key_spki(key));
  ASSERT_EQ(spki.size(), 91u);
  EXPECT_EQ(Bytes(spki.begin() + 27, spki.begin() + 59),
            hex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"));
  EXPECT_EQ(Bytes(spki.begin() + 59, spki.end()),
            hex("7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"));

  // "sample" has s in the upper half of the order: it must come out as is.
  EXPECT_EQ(decode(sign_b64url(key, "sample")),
            hex("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
                "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"));
  // "test" has an s with a leading zero byte.
  EXPECT_EQ(decode(sign_b64url(key, "test")),
            hex("F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367"
                "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"));
}

// Length is checked before the scalar: wrong lengths report their size, while zero, all-FF (above
// n) and n itself all fail with the same range error.
TEST(DeviceKeyLoading, RefusesBadLengthsAndScalarsOutOfRange) {
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Bytes(31, 1), "device key must be 32 bytes, got 31"},
      {Bytes(33, 1), "device key must be 32 bytes, got 33"},
      {Bytes{}, "device key must be 32 bytes, got 0"},
      {Bytes(32, 0x00), "invalid device key: signature error"},
      {Bytes(32, 0xFF), "invalid device key: signature error"},
      {kOrder, "invalid device key: signature error"},
  };
  for (const auto &[bytes, want] : cases) {
    auto key = signing_key_from_bytes(bytes);
    ASSERT_FALSE(key.ok()) << want;
    EXPECT_EQ(key.error(), want);
  }
  Bytes one(32, 0);
  one[31] = 1;
  // The range is 1 through n-1 inclusive; both ends and the vector key load.
  for (const Bytes &ok : {kOrderMinusOne, one, kRfcKey}) {
    EXPECT_TRUE(signing_key_from_bytes(ok).ok());
  }
}

// Two leading zero bytes must survive: 32 bytes always encode to (32 * 4 + 2) / 3 = 43 characters,
// not fewer.
TEST(DeviceKeyLoading, StoredFormKeepsLeadingZerosAndRoundTrips) {
  Bytes d = kRfcKey;
  d[0] = 0;
  d[1] = 0;
  const DeviceKey key = load(d);
  const std::string stored = encode_device_key(key);
  ASSERT_EQ(stored.size(), 43u);
  EXPECT_EQ(decode(stored), d);
  const DeviceKey again = load(decode(stored));
  EXPECT_EQ(encode_public_key_spki(again), encode_public_key_spki(key));
  EXPECT_EQ(sign_b64url(again, "m"), sign_b64url(key, "m"));
}

// Only the unpadded URL alphabet is accepted: the offending byte's decimal value ('+' is 43, '/'
// is 47) and offset appear in the error.
TEST(DeviceKeyLoading, StoredTextInStandardOrPaddedBase64IsRefused) {
  const std::string stored = encode_device_key(load(kRfcKey));
  auto padded = base64url_decode(stored + "=");
  ASSERT_FALSE(padded.ok());
  EXPECT_EQ(padded.error(), "Invalid padding");

  std::string plus = stored;
  plus[5] = '+';
  auto standard = base64url_decode(plus);
  ASSERT_FALSE(standard.ok());
  EXPECT_EQ(standard.error(), "Invalid symbol 43, offset 5.");
  plus[5] = '/';
  EXPECT_EQ(base64url_decode(plus).error(), "Invalid symbol 47, offset 5.");

  // A clean decode of the wrong size fails on the length.
  auto short_key = signing_key_from_bytes(decode(base64url_encode(Bytes(31, 7))));
  ASSERT_FALSE(short_key.ok());
  EXPECT_EQ(short_key.error(), "device key must be 32 bytes, got 31");
}

TEST(DeviceKeyGeneration, RedrawsUntilTheScalarIsInRange) {
  Bytes one(32, 0);
  one[31] = 1;
  // Draw order: zero, n and all-FF are below or out of range and must be redrawn; n-1 is accepted
  // on the fourth draw, so the final value is never used.
  std::deque<Bytes> draws = {Bytes(32, 0), kOrder, Bytes(32, 0xFF), kOrderMinusOne, one};
  int calls = 0;
  const DeviceKey key = generate_device_key([&](std::span<std::uint8_t> out) {
    ++calls;
    // An ASSERT inside this void lambda only returns from the lambda, but the failure is still
    // recorded for the test.
    ASSERT_EQ(out.size(), 32u);
    ASSERT_FALSE(draws.empty()) << "drew past the first value in range";
    std::copy(draws.front().begin(), draws.front().end(), out.begin());
    draws.pop_front();
  });
  EXPECT_EQ(calls, 4); // zero, n and FF..FF are discarded, n-1 is kept as it is
  EXPECT_EQ(decode(encode_device_key(key)), kOrderMinusOne);
  // (n-1)*G = -G: the generator's x with the other y.
  const Bytes spki = decode(encode_public_key_spki(key));
  EXPECT_EQ(Bytes(spki.begin() + 27, spki.begin() + 59),
            hex("6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"));
  EXPECT_EQ(Bytes(spki.begin() + 59, spki.end()),
            hex("B01CBD1C01E58065711814B583F061E9D431CCA994CEA1313449BF97C840AE0A"));
}

// 91 SPKI bytes give (91 * 4 + 2) / 3 = 122 characters; the 36-character prefix covers exactly 27
// bytes, so it depends only on the fixed header and is the same for every key.
TEST(DeviceKeyGeneration, OsKeysAreFreshAndWellFormed) {
  const DeviceKey a = generate_device_key();
  const DeviceKey b = generate_device_key();
  EXPECT_NE(encode_device_key(a), encode_device_key(b));
  for (const DeviceKey *k : {&a, &b}) {
    EXPECT_EQ(encode_device_key(*k).size(), 43u);
    const std::string spki = encode_public_key_spki(*k);
    EXPECT_EQ(spki.size(), 122u);
    EXPECT_EQ(spki.substr(0, kSpkiPrefix.size()), kSpkiPrefix);
  }

  // All 300 bytes being zero is practically impossible if os_random_fill writes random data.
  std::array<std::uint8_t, 300> big{};
  vt::crypto::os_random_fill(big);
  EXPECT_NE(std::count(big.begin(), big.end(), 0), 300);
}

TEST(DeviceKeySigning, IsDeterministicAndKeepsFixedWidth) {
  const DeviceKey key = load(kRfcKey);
  const std::string sig = sign_b64url(key, "{\"a\":1}");
  EXPECT_EQ(sig, sign_b64url(key, "{\"a\":1}"));
  EXPECT_NE(sig, sign_b64url(key, "{\"a\":2}"));
  // 64 raw bytes encode to (64 * 4 + 2) / 3 = 86 characters, whatever the values of r and s.
  EXPECT_EQ(sig.size(), 86u);
  EXPECT_EQ(
      sig.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);

  // Signatures whose r or s is below 2^248 keep their leading zero byte.
  const auto [short_r, short_s] = short_rs_messages(key);
  const Bytes r_raw = decode(sign_b64url(key, short_r));
  const Bytes s_raw = decode(sign_b64url(key, short_s));
  ASSERT_EQ(r_raw.size(), 64u);
  ASSERT_EQ(s_raw.size(), 64u);
  EXPECT_EQ(r_raw[0], 0);
  EXPECT_EQ(s_raw[32], 0);
}

// The signed message is the prefix line, the identity id and a newline, then the SPKI text, with
// nothing trimmed.
TEST(DeviceKeySigning, ProofOfPossessionSignsTheExactMessage) {
  const DeviceKey key = load(kRfcKey);
  const std::string spki = encode_public_key_spki(key);
  EXPECT_EQ(enrollment_pop_signature(key, "idn_1", spki),
            sign_b64url(key, "vantrel-enroll-v1\nidn_1\n" + spki));
  // Nothing is trimmed: a line feed in the identity id is signed as it is.
  EXPECT_EQ(enrollment_pop_signature(key, " a\nb ", spki),
            sign_b64url(key, "vantrel-enroll-v1\n a\nb \n" + spki));
}

// Our key, public key text and signatures checked by python3-cryptography.
TEST(DeviceKeySigning, VerifiesWithAnIndependentImplementation) {
  const char *python = "/usr/bin/python3";
  // Without an executable python3 the test is skipped rather than failed.
  if (access(python, X_OK) != 0)
    GTEST_SKIP() << "no " << python;
  // A per-process directory name keeps concurrent runs from sharing files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("vt-es256-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto cases = dir / "cases.tsv";
  {
    std::ofstream out(cases);
    // Keys cover the vector key, one with a leading zero byte, n-1 and two freshly generated keys.
    Bytes leading_zero = kRfcKey;
    leading_zero[0] = 0;
    std::vector<DeviceKey> keys;
    keys.push_back(load(kRfcKey));
    keys.push_back(load(leading_zero));
    keys.push_back(load(kOrderMinusOne));
    keys.push_back(generate_device_key());
    keys.push_back(generate_device_key());
    const std::vector<std::string> messages = {
        "", "sample", "{\"decided_at\":\"1970-01-01T00:00:00.000Z\",\"schema_version\":2}",
        std::string(1000, 'x'), "caf\xC3\xA9 \xF0\x9F\x98\x80"};
    for (const DeviceKey &key : keys) {
      const std::string spki = encode_public_key_spki(key);
      // Line kinds: "key" with SPKI and stored key, "sig" with SPKI, hex message and signature,
      // "pop" with the hex identity id and proof signature.
      out << "key\t" << spki << "\t" << encode_device_key(key) << "\n";
      for (const std::string &m : messages) {
        out << "sig\t" << spki << "\t" << to_hex(m) << "\t" << sign_b64url(key, m) << "\n";
      }
      out << "pop\t" << spki << "\t" << to_hex("idn_7") << "\t"
          << enrollment_pop_signature(key, "idn_7", spki) << "\n";
    }
    const auto [short_r, short_s] = short_rs_messages(keys[0]);
    const std::string spki = encode_public_key_spki(keys[0]);
    for (const std::string &m : {short_r, short_s}) {
      out << "sig\t" << spki << "\t" << to_hex(m) << "\t" << sign_b64url(keys[0], m) << "\n";
    }
  }
  // The script path is built from the VANTREL_SOURCE_DIR macro; 2>&1 captures the script's error
  // output for the failure message.
  const std::string command =
      std::string(python) + " '" VANTREL_SOURCE_DIR "/desktop-core/tests/crypto/es256_check.py' '" +
      cases.string() + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr)
    output += buf;
  const int status = pclose(pipe);
  // The directory is removed before the checks, so a failed check does not leave it behind.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << output;
  // 37 is the number of case lines: 5 keys times (1 key + 5 sig + 1 pop) is 35, plus the 2
  // short-r/short-s signatures.
  EXPECT_EQ(output, "ok 37\n");
}

TEST(DeviceKeyWipe, SecretIsZeroAfterRelease) {
  const auto all_zero = [](const std::uint8_t *p) {
    return std::all_of(p, p + DeviceKey::kSecretSize, [](std::uint8_t b) { return b == 0; });
  };
  auto loaded = signing_key_from_bytes(kRfcKey);
  ASSERT_TRUE(loaded.ok());

  // The key lives in a local buffer via placement new, so its secret bytes can still be read after
  // the destructor runs.
  alignas(DeviceKey) unsigned char storage[sizeof(DeviceKey)];
  auto *key = new (storage) DeviceKey(std::move(*loaded));
  // Moving out wipes the source.
  EXPECT_TRUE(all_zero(loaded->secret_storage_for_testing()));
  const std::uint8_t *secret = key->secret_storage_for_testing();
  // These bounds prove the secret is stored inside the object itself, not on the heap.
  ASSERT_GE(secret, storage);
  ASSERT_LE(secret + DeviceKey::kSecretSize, storage + sizeof storage);
  ASSERT_EQ(std::memcmp(secret, kRfcKey.data(), 32), 0);
  key->~DeviceKey();
  EXPECT_TRUE(all_zero(secret));

  // Assigning over a key wipes the source as well.
  DeviceKey a = load(kRfcKey);
  DeviceKey b = generate_device_key();
  a = std::move(b);
  // A moved-from key remains a valid object, so reading its zeroed storage is defined.
  EXPECT_TRUE(all_zero(b.secret_storage_for_testing())); // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(all_zero(a.secret_storage_for_testing()));
}

} // namespace
