#include "crypto/device_key.hpp"

#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "crypto/os_random.hpp"
#include "crypto/sha256.hpp"
#include "crypto/wipe.hpp"
#include "encoding/base64url.hpp"

namespace vt::crypto {

namespace {

// The group order n of P-256, big-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (0 unused bits) ... }
constexpr std::array<std::uint8_t, 26> kSpkiHeader = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

[[noreturn]] void fatal(const char *what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

// 1 <= d < n, on the big-endian bytes; constant time is not needed for a range check whose
// outcome is public (the key is refused or accepted).
bool scalar_in_range(std::span<const std::uint8_t, 32> d) {
  const bool zero = std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b == 0; });
  return !zero && std::lexicographical_compare(d.begin(), d.end(), kOrder.begin(), kOrder.end());
}

// Blinding inside the library; it does not change any result.
int blinding_rng(void *, unsigned char *out, std::size_t len) {
  os_random_fill({out, len});
  return 0;
}

struct Group {
  mbedtls_ecp_group grp;
  Group() {
    mbedtls_ecp_group_init(&grp);
    if (mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1) != 0)
      fatal("p256 group");
  }
  ~Group() { mbedtls_ecp_group_free(&grp); }
  Group(const Group &) = delete;
  Group &operator=(const Group &) = delete;
};

// The library keeps its precomputed multiples of G inside the group on first use; one group
// per thread keeps that table (public data) instead of rebuilding it for every signature.
mbedtls_ecp_group &p256() {
  thread_local Group group;
  return group.grp;
}

// mbedtls_mpi_free zeroes the limbs before releasing them.
struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
  Mpi(const Mpi &) = delete;
  Mpi &operator=(const Mpi &) = delete;
};

struct Point {
  mbedtls_ecp_point p;
  Point() { mbedtls_ecp_point_init(&p); }
  ~Point() { mbedtls_ecp_point_free(&p); }
  Point(const Point &) = delete;
  Point &operator=(const Point &) = delete;
};

} // namespace

struct DeviceKeyAccess {
  static DeviceKey make() { return DeviceKey(); }
  static std::span<std::uint8_t, 32> secret(DeviceKey &k) { return k.d_; }
  static std::span<const std::uint8_t, 32> secret(const DeviceKey &k) { return k.d_; }
  static std::span<const std::uint8_t, 65> point(const DeviceKey &k) { return k.q_; }

  // Q = d*G from the secret already in place (checked to be in range).
  static void derive_public(DeviceKey &k) {
    mbedtls_ecp_group &grp = p256();
    Mpi d;
    Point q;
    std::size_t len = 0;
    if (mbedtls_mpi_read_binary(&d.v, k.d_.data(), k.d_.size()) != 0 ||
        mbedtls_ecp_mul(&grp, &q.p, &d.v, &grp.G, blinding_rng, nullptr) != 0 ||
        mbedtls_ecp_point_write_binary(&grp, &q.p, MBEDTLS_ECP_PF_UNCOMPRESSED, &len, k.q_.data(),
                                       k.q_.size()) != 0 ||
        len != k.q_.size()) {
      fatal("p256 public point");
    }
  }

  // Only a live key has a public point; a moved-from one is all zeros.
  static void require_live(const DeviceKey &k) {
    if (k.q_[0] != 0x04)
      fatal("device key used after release");
  }
};

DeviceKey::DeviceKey(DeviceKey &&other) noexcept : d_(other.d_), q_(other.q_) { other.wipe(); }

DeviceKey &DeviceKey::operator=(DeviceKey &&other) noexcept {
  if (this != &other) {
    wipe();
    d_ = other.d_;
    q_ = other.q_;
    other.wipe();
  }
  return *this;
}

DeviceKey::~DeviceKey() { wipe(); }

void DeviceKey::wipe() noexcept {
  secure_wipe(d_);
  q_.fill(0);
}

DeviceKey generate_device_key() { return generate_device_key(os_random_fill); }

DeviceKey generate_device_key(const RandomSource &source) {
  DeviceKey key = DeviceKeyAccess::make();
  auto d = DeviceKeyAccess::secret(key);
  do {
    source(d);
  } while (!scalar_in_range(d));
  DeviceKeyAccess::derive_public(key);
  return key;
}

Result<DeviceKey> signing_key_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != DeviceKey::kSecretSize) {
    return err("device key must be 32 bytes, got " + std::to_string(bytes.size()));
  }
  DeviceKey key = DeviceKeyAccess::make();
  auto d = DeviceKeyAccess::secret(key);
  std::copy(bytes.begin(), bytes.end(), d.begin());
  // On refusal the key is destroyed here, which wipes the copy.
  if (!scalar_in_range(d))
    return err(std::string("invalid device key: signature error"));
  DeviceKeyAccess::derive_public(key);
  return key;
}

std::string encode_device_key(const DeviceKey &key) {
  DeviceKeyAccess::require_live(key);
  return encoding::base64url_encode(DeviceKeyAccess::secret(key));
}

std::string encode_public_key_spki(const DeviceKey &key) {
  DeviceKeyAccess::require_live(key);
  std::array<std::uint8_t, kSpkiHeader.size() + DeviceKey::kPointSize> der{};
  const auto q = DeviceKeyAccess::point(key);
  std::copy(kSpkiHeader.begin(), kSpkiHeader.end(), der.begin());
  std::copy(q.begin(), q.end(), der.begin() + kSpkiHeader.size());
  return encoding::base64url_encode(der);
}

std::string sign_b64url(const DeviceKey &key, std::string_view message) {
  DeviceKeyAccess::require_live(key);
  const auto hash = sha256(message);

  Mpi d, r, s;
  const auto secret = DeviceKeyAccess::secret(key);
  std::array<std::uint8_t, 64> sig{};
  if (mbedtls_mpi_read_binary(&d.v, secret.data(), secret.size()) != 0 ||
      mbedtls_ecdsa_sign_det_ext(&p256(), &r.v, &s.v, &d.v, hash.data(), hash.size(),
                                 MBEDTLS_MD_SHA256, blinding_rng, nullptr) != 0 ||
      mbedtls_mpi_write_binary(&r.v, sig.data(), 32) != 0 ||
      mbedtls_mpi_write_binary(&s.v, sig.data() + 32, 32) != 0) {
    fatal("ecdsa sign");
  }
  return encoding::base64url_encode(sig);
}

std::string enrollment_pop_signature(const DeviceKey &key, std::string_view identity_id,
                                     std::string_view public_key_spki_b64) {
  std::string message = "vantrel-enroll-v1\n";
  message.append(identity_id);
  message.push_back('\n');
  message.append(public_key_spki_b64);
  return sign_b64url(key, message);
}

} // namespace vt::crypto
