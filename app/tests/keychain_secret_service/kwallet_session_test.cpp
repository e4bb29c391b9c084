#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "keychain/keychain.hpp"

namespace vt::keychain {
namespace {

// The public-key lengths of the session keys libsecret made, as with_short_key.sh logs them.
std::vector<int> keys_made() {
  std::ifstream in(std::getenv("VANTREL_SHORT_KEY_LOG"));
  std::vector<int> out;
  for (int n = 0; in >> n;)
    out.push_back(n);
  return out;
}

// kwalletd refuses a session whose client key is shorter than 128 bytes, and libsecret sends
// about one key in 256 that short. The first store call of the process meets that refusal and
// opens the session again with a fresh key.
TEST(KWalletSession, ARefusedShortKeyIsFollowedByAFreshOne) {
  if (std::getenv("VANTREL_KWALLET") == nullptr || std::getenv("VANTREL_SHORT_KEY_LOG") == nullptr)
    GTEST_SKIP() << "needs KWallet and the short-key preload";
  auto first = keychain_get(ACTIVE_SESSION_SLOT);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, std::nullopt);
  const std::vector<int> keys = keys_made();
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0], 127);
  EXPECT_EQ(keys[1], 128);

  // The session stays open for the rest of the process.
  auto again = keychain_get(ACTIVE_SESSION_SLOT);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(keys_made().size(), keys.size());
}

} // namespace
} // namespace vt::keychain
