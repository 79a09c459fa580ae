#include "core/text_bytes.h"

#include <gtest/gtest.h>

namespace qirvo {
namespace {

TEST(TextBytesTest, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain 中文", "plain 中文"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      // A truncated three-byte sequence is one subpart, not two.
      {"\xE4\xB8"
       "x",
       R + "x"},
      // Overlong form, surrogate and beyond U+10FFFF: each byte stands alone.
      {"\xC0\xAF", R + R},
      {"\xED\xA0\x80", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      // Long ASCII runs are checked in blocks: a fault right after one, a
      // character across a block's end, a sequence cut off at the very end.
      {std::string(16, 'a') + "\xFF", std::string(16, 'a') + R},
      {std::string(15, 'a') + "\xE4\xB8\xAD" + std::string(20, 'b'),
       std::string(15, 'a') + "中" + std::string(20, 'b')},
      {std::string(31, 'a') + "\xE4\xB8", std::string(31, 'a') + R},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(TextBytesTest, PercentDecoding) {
  EXPECT_EQ(percent_decode_lenient("a%20b+c%zz%4", true), "a b c%zz%4");
  EXPECT_EQ(percent_decode_lenient("a+b%2B", false), "a+b+");
  EXPECT_EQ(percent_decode_strict("%2Fhome%2Fx"), "/home/x");
  EXPECT_EQ(percent_decode_strict("/a%2"), std::nullopt);
  EXPECT_EQ(percent_decode_strict("/a%g0"), std::nullopt);
}

TEST(TextBytesTest, TrimsAsciiWhitespaceOnly) {
  EXPECT_EQ(trim_ascii_whitespace(" \t\r\n\f\va b\r\n"), "a b");
  EXPECT_EQ(trim_ascii_whitespace("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not ASCII
  EXPECT_EQ(trim_ascii_whitespace("   "), "");
}

TEST(TextBytesTest, DecimalFiguresOfHeaders) {
  EXPECT_EQ(parse_decimal_u64("0"), 0u);
  EXPECT_EQ(parse_decimal_u64("1048576"), 1048576u);
  EXPECT_EQ(parse_decimal_u64("9999999999999999999"), 9999999999999999999u);  // 19 digits fit
  for (const char* refused : {"", "-1", "+1", " 1", "1 ", "1e3", "0x10", "12345678901234567890"})
    EXPECT_EQ(parse_decimal_u64(refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace qirvo
