#include "crypto/wipe.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

namespace {

using vt::crypto::secure_wipe;
using vt::crypto::secure_wipe_text;

TEST(SecureWipe, ZeroesExactlyTheBytesOfTheSpan) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(0xAB);
  secure_wipe(std::span(bytes).subspan(4, 8));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    EXPECT_EQ(bytes[i], (i >= 4 && i < 12) ? 0x00 : 0xAB) << i;

  secure_wipe(std::span(bytes).subspan(16)); // empty spans are fine
  secure_wipe({});
  EXPECT_EQ(bytes[0], 0xAB);
}

// Each case leaves a secret somewhere in a text's buffer, then the whole buffer is checked.
struct TextCase {
  const char* name;
  std::function<void(std::string&)> fill;
};

TEST(SecureWipeText, ZeroesTheWholeCapacityInPlaceAndEmptiesTheText) {
  const std::string secret_short = "k3yP1eceAB"; // sits inside the string object
  const std::string secret_long(200, 's');       // on the heap
  const TextCase cases[] = {
      {"empty", [](std::string&) {}},
      {"short", [&](std::string& t) { t = secret_short; }},
      {"short, shrunk", [&](std::string& t) { t = secret_short, t.resize(2); }},
      {"short, moved from",
       [&](std::string& t) {
         t = secret_short;
         std::string taken = std::move(t);
         (void)taken;
       }},
      {"long", [&](std::string& t) { t = secret_long; }},
      {"long, shrunk", [&](std::string& t) { t = secret_long, t.resize(10); }},
      {"long, cleared", [&](std::string& t) { t = secret_long, t.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    c.fill(text);
    const char* data = text.data();
    const std::size_t capacity = text.capacity();

    secure_wipe_text(text);
    EXPECT_TRUE(text.empty());
    // Still the same buffer, so these are the bytes that held the secret.
    ASSERT_EQ(text.data(), data);
    ASSERT_EQ(text.capacity(), capacity);
    EXPECT_EQ(std::string(data, capacity), std::string(capacity, '\0'));
  }
}

} // namespace
