// The http(s) URL parser against Node's WHATWG `URL`: every case of the
// corpus (written by data/gen-url-corpus.mjs) must serialise the same, or
// fail where Node fails or leaves http(s).
#include "http/web_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/json.h"

namespace qirvo {
namespace {

// Each corpus case is reduced to one string on both sides, so a wrong serialisation and a wrong
// accept or reject show up in the same comparison.
TEST(WebUrlTest, MatchesNodesUrlOverTheCorpus) {
  const char* root = std::getenv("QIRVO_TEST_SOURCE_DIR");
  // Stops the test here, because building a std::string from a null pointer on the next line is
  // undefined.
  ASSERT_NE(root, nullptr);
  std::ifstream file(std::string(root) + "/tests/native/data/url-corpus.json");
  ASSERT_TRUE(file) << "corpus missing";
  const Json corpus = Json::parse(file);
  // With an empty or cut-off corpus the loop would compare little or nothing and still pass.
  ASSERT_GT(corpus.size(), 250u);
  int mismatches = 0;
  for (const Json& c : corpus) {
    const std::string input = c.at("input").get<std::string>();
    std::optional<WebUrl> base;
    if (c.contains("base")) {
      base = parse_web_url(c.at("base").get<std::string>());
      ASSERT_TRUE(base) << "base of " << input;
    }
    const auto url = parse_web_url(input, base ? &*base : nullptr);
    const std::string got = url ? url->href() : "(failure)";
    // A null href marks an input that must be rejected, and it becomes the same "(failure)" text
    // as an empty parse result.
    const std::string want = c.at("href").is_null() ? "(failure)" : c.at("href").get<std::string>();
    if (got != want) ++mismatches;
    // Dumping the input as JSON escapes control characters, so a failing case can be read in the
    // log.
    EXPECT_EQ(got, want) << "input: " << Json(input).dump() << (base ? " base: " + base->href() : "");
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(WebUrlTest, PartsAndRequestForm) {
  auto url = parse_web_url("HTTPS://User:Pw@例子.测试:8443/a b/../歌.mp3?q=中 文#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "xn--fsqu00a.xn--0zwm56d");
  EXPECT_EQ(url->effective_port(), 8443);
  // The ".." removes "a b", so only the song's name stays in the path, and href(false) leaves out
  // "#frag".
  EXPECT_EQ(url->href(false), "https://User:Pw@xn--fsqu00a.xn--0zwm56d:8443/%E6%AD%8C.mp3?q=%E4%B8%AD%20%E6%96%87");
  // The hexadecimal first part is 127 and the last part fills the remaining three bytes, giving
  // 127.0.0.1.
  EXPECT_EQ(parse_web_url("http://0x7f.1/")->host, "127.0.0.1");
  EXPECT_EQ(parse_web_url("http://example.com")->effective_port(), 80);
}

}  // namespace
}  // namespace qirvo
