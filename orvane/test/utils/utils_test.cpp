#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "providers/random_number_generator.h"
#include "providers/session_id_provider.h"
#include "utils/float_format.h"
#include "utils/ip_address.h"
#include "utils/percent_encode.h"

namespace orvane::testing {
namespace {

TEST(IPAddressTest, AcceptsTheUsualTextFormsOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"10.1.2.3", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"010.001.002.003", true},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"1.2.3.", false},
      {".1.2.3", false},
      {"1..2.3", false},
      {"1234.1.1.1", false},
      {"1.2.3.4 ", false},
      {" 1.2.3.4", false},
      {"1.2.3.4\r\nX-Injected: 1", false},
      {"", false},
      {"laptop-7", false},
      {"::", true},
      {"::1", true},
      {"fe80::1", true},
      {"fe80::1%eth0", true},
      {"fe80::1%12", true},
      {"fe80::1%", false},
      {"fe80::1%eth 0", false},
      {"2001:db8:0:0:0:0:2:1", true},
      {"2001:db8::2:1", true},
      {"2001:DB8::A", true},
      {"::ffff:10.1.2.3", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"1::2::3", false},
      {":::", false},
      {":1::2", false},
      {"1::2:", false},
      {"12345::1", false},
      {"g::1", false},
      {"::ffff:10.1.2", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(utils::IsIPAddress(text), valid) << "\"" << text << "\"";
  }
}

TEST(PercentEncodeTest, RemovesUnderscoresAndEscapesForAQuery) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc-XYZ.09~", "abc-XYZ.09~"},
      {"my_app_id", "myappid"},
      {"a b", "a+b"},
      {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {"\xC3\xA9", "%C3%A9"},
      {"100%", "100%25"},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(utils::PercentEncode(in), out) << in;
}

TEST(FloatFormatTest, ShortestDigitsWithTheExponentRule) {
  const std::pair<double, std::string> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000025, "2.5e-05"},
      {999999, "999999"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {1234567.5, "1.2345675e+06"},
      {-123.456, "-123.456"},
      {1e21, "1e+21"},
      {1.5e-300, "1.5e-300"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(utils::FormatDouble(value), text) << text;
  EXPECT_EQ(utils::FormatFloat(0.1f), "0.1");
  EXPECT_EQ(utils::FormatFloat(16777216.0f), "1.6777216e+07");
  EXPECT_EQ(utils::FormatFloat(3.4028235e38f), "3.4028235e+38");
}

TEST(SessionIDProviderTest, CountsFromTheOffsetAndWraps) {
  providers::SessionIDProvider provider(std::numeric_limits<int32_t>::max() - 1);
  EXPECT_EQ(provider.GetNextSessionID(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(provider.GetNextSessionID(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(provider.GetNextSessionID(), std::numeric_limits<int32_t>::min() + 1);
}

TEST(RandomNumberGeneratorTest, ProcessGeneratorDrawsInRange) {
  auto random = providers::RandomNumberGenerator::Process();
  EXPECT_EQ(random, providers::RandomNumberGenerator::Process());
  std::set<int32_t> offsets;
  for (int i = 0; i < 200; ++i) {
    const int32_t percentage = random->NextIntn(100);
    EXPECT_GE(percentage, 0);
    EXPECT_LT(percentage, 100);
    const int32_t offset = random->NextInt31();
    EXPECT_GE(offset, 0);
    offsets.insert(offset);
  }
  EXPECT_GT(offsets.size(), 190u);
}

}  // namespace
}  // namespace orvane::testing
