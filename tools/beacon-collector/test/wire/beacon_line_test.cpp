/*
 * Fills BeaconLine objects by hand and checks, character for character or through a JSON parser,
 * what Dump makes of them. The chunk goes through BeaconChunk::Parse first, so these tests cover
 * percent-decoding and the split into records as well as the JSON.
 */
#include "wire/beacon_line.h"

#include <gtest/gtest.h>

namespace vantrel::collector {
namespace {

TEST(BeaconLineTest, OneLineWithQueryHeadersPrefixAndRecordsInWireOrder) {
  BeaconLine line;
  line.received_unix_ms = 1591012800123;
  line.path = "/mbeacon";
  line.query = {{"type", "m"}, {"srvid", "1"}, {"app", "demo app"}};
  line.headers = {{"x-client-ip", "10.0.0.5"}, {"content-type", "text/plain"}};
  line.chunk = BeaconChunk::Parse(
      "vv=3&vi=42&tt=&mp=1&et=11&it=1&na=Name%3Dx&pa=0&s0=1&t0=5&vl=a%26b&et=19&it=1&pa=0&s0=2&"
      "t0=9");

  // Dump is compared as text, since a JSON comparison would not notice a changed key order. Header
  // names go in as lower case and come out in canonical form.
  EXPECT_EQ(
      line.Dump(),
      R"({"time":"2020-06-01T12:00:00.123Z","path":"/mbeacon",)"
      R"("query":{"type":"m","srvid":"1","app":"demo app"},)"
      R"("headers":{"X-Client-IP":"10.0.0.5","Content-Type":"text/plain"},)"
      R"("prefix":{"vv":"3","vi":"42","tt":"","mp":"1"},)"
      R"("records":[{"et":"11","it":"1","na":"Name=x","pa":"0","s0":"1","t0":"5","vl":"a&b"},)"
      R"({"et":"19","it":"1","pa":"0","s0":"2","t0":"9"}]})");
}

TEST(BeaconLineTest, RawChunkOnlyWhenAskedAndBadUtf8Replaced) {
  BeaconLine line;
  // %FF decodes to a lone 0xFF byte, which JSON text cannot hold.
  line.chunk = BeaconChunk::Parse("vv=3&et=11&na=%FF");
  auto json = nlohmann::json::parse(line.Dump());
  EXPECT_FALSE(json.contains("chunk"));
  EXPECT_EQ(json["records"][0]["na"], "\xEF\xBF\xBD");  // U+FFFD

  line.raw = true;
  // The raw chunk still has its escapes, so %FF stays three ASCII characters and nothing is
  // replaced.
  EXPECT_EQ(nlohmann::json::parse(line.Dump())["chunk"], "vv=3&et=11&na=%FF");
}

TEST(BeaconLineTest, TimesAndHeaderNames) {
  EXPECT_EQ(FormatUtcMillis(0), "1970-01-01T00:00:00.000Z");
  // Times before 1970 must round down: -1 is second -1 plus 999 ms, where plain division would
  // give second 0 and -1 ms.
  EXPECT_EQ(FormatUtcMillis(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(CanonicalHeaderName("X-Client-Ip"), "X-Client-IP");
  EXPECT_EQ(CanonicalHeaderName("x-client-ip"), "X-Client-IP");
  EXPECT_EQ(CanonicalHeaderName("CONTENT-encoding"), "Content-Encoding");
}

}  // namespace
}  // namespace vantrel::collector
