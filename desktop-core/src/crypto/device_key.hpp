#pragma once
// The device's P-256 key pair, its stored and public text forms, and ES256 signing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vt::crypto {

// A P-256 private scalar d (1 <= d < n) with its public point Q = d*G. Move-only; the 32
// secret bytes are overwritten with zeros when the value is destroyed, moved from or
// assigned over. A moved-from key holds no key and must not be used.
class DeviceKey {
public:
  static constexpr std::size_t kSecretSize = 32;
  static constexpr std::size_t kPointSize = 65; // 04, X, Y

  DeviceKey(DeviceKey &&other) noexcept;
  DeviceKey &operator=(DeviceKey &&other) noexcept;
  DeviceKey(const DeviceKey &) = delete;
  DeviceKey &operator=(const DeviceKey &) = delete;
  ~DeviceKey();

  // For tests only: the address of the secret bytes inside this object, so a test can
  // check that the storage is zero after release.
  const std::uint8_t *secret_storage_for_testing() const noexcept { return d_.data(); }

private:
  DeviceKey() = default;
  void wipe() noexcept;

  std::array<std::uint8_t, kSecretSize> d_{};
  std::array<std::uint8_t, kPointSize> q_{};

  friend struct DeviceKeyAccess;
};

// Fills its argument completely with random bytes.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// A new key from the OS random source; a failure of that source is fatal.
DeviceKey generate_device_key();
// The same with the bytes drawn from source: 32 bytes per draw, read big-endian, redrawn until
// 1 <= d < n (no reduction).
DeviceKey generate_device_key(const RandomSource &source);

// Errors: "device key must be 32 bytes, got {len}", "invalid device key: signature error".
Result<DeviceKey> signing_key_from_bytes(std::span<const std::uint8_t> bytes);

// The stored form: base64url without padding of the 32 big-endian secret bytes (43 chars).
std::string encode_device_key(const DeviceKey &key);

// base64url without padding of the 91-byte DER SubjectPublicKeyInfo of Q (122 chars).
std::string encode_public_key_spki(const DeviceKey &key);

// ES256 over the message bytes (SHA-256 applied here), deterministic nonce (RFC 6979), s as
// computed; r and s as 32 bytes each, base64url without padding (86 chars).
std::string sign_b64url(const DeviceKey &key, std::string_view message);

// Signs "vantrel-enroll-v1\n" + identity_id + "\n" + public_key_spki_b64, both as passed.
std::string enrollment_pop_signature(const DeviceKey &key, std::string_view identity_id,
                                     std::string_view public_key_spki_b64);

} // namespace vt::crypto
