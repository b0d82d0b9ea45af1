#include "utils/hash.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "utils/hostname.h"

namespace vantrel::utils {
namespace {

TEST(HashTest, IsFnv1SixtyFourBitsAsSignedNumber) {
  struct Case {
    std::string text;
    int64_t hash;
  };
  for (const Case& c : {
           // The offset basis 0xcbf29ce484222325, negative as a signed number.
           Case{"", -3750763034362895579LL},
           Case{"a", static_cast<int64_t>(0xaf63bd4c8601b7beULL)},
           Case{"foobar", 3750802935296928194LL},
           Case{"host-01.example.com", 8944498281291917252LL},
       }) {
    EXPECT_EQ(Hash(c.text), c.hash) << c.text;
  }
}

TEST(HashTest, DiffersFromFnv1a) {
  // FNV-1a XORs before multiplying: "a" gives 0xaf63dc4c8601ec8c there.
  EXPECT_NE(Hash("a"), static_cast<int64_t>(0xaf63dc4c8601ec8cULL));
  EXPECT_NE(Hash("foobar"), static_cast<int64_t>(0x85944171f73967e8ULL));
}

TEST(HashTest, ReadsBytesAboveAsciiAsUnsigned) {
  // One step from the basis: basis * prime, XOR 0xe9 (not the sign-extended 0xff...e9).
  constexpr uint64_t kStep = 14695981039346656037ULL * 1099511628211ULL;
  EXPECT_EQ(Hash("\xe9"), static_cast<int64_t>(kStep ^ 0xe9ULL));
}

TEST(HostnameTest, IsThePlatformHostName) {
  std::string name = Hostname();
  EXPECT_FALSE(name.empty());
  std::string platformName = platform::HostName();
  EXPECT_EQ(name, platformName.empty() ? "unknown" : platformName);
}

}  // namespace
}  // namespace vantrel::utils
