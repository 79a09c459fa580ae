/*
 * Decodes response bodies of known bytes and compares the UTF-8 that comes out. The first test
 * runs the whole path, in which a byte order mark outranks the charset of the content type, and
 * UTF-8 is the choice when neither gives a usable encoding. The other two test the steps on their
 * own: finding the encoding for a label, converting from it, and reading the charset parameter.
 * Malformed input never fails a decode in these cases; it shows up as U+FFFD in the text.
 */
#include "http/charset.h"

#include <gtest/gtest.h>

namespace qirvo::http {
namespace {

using namespace std::string_literals;

// `content_type` is empty when the response has no such header; `text` is the expected result in
// UTF-8.
struct Case {
  const char* name;
  std::string body;
  std::optional<std::string> content_type;
  std::string text;
};

TEST(CharsetTest, CorpusAgainstKnownBytes) {
  // The s suffix keeps zero bytes: without it "\xFF\xFE\x41\x00" would end after three bytes and
  // leave half a UTF-16 unit. In the malformed UTF-8 row, C3 lacks its second byte and becomes one
  // U+FFFD while the "(" after it survives; the cut-off F0 9F 98 also becomes just one.
  const Case cases[] = {
      {"gbk", "\xD6\xD0\xCE\xC4", "text/html; charset=gbk", "中文"},
      {"gb2312 label", "\xD6\xD0\xCE\xC4", "text/plain;charset=GB2312", "中文"},
      {"gb18030 four-byte", "\x81\x30\x81\x30", "text/plain; charset=gb18030", "\xC2\x80"},
      {"big5", "\xA4\xA4\xA4\xE5", "text/plain; charset=big5", "中文"},
      {"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA", "text/plain; charset=Shift_JIS", "日本語"},
      {"sjis half-width kana", "\xB1", "text/plain; charset=sjis", "ｱ"},
      {"euc-kr", "\xC7\xD1", "text/plain; charset=euc-kr", "한"},
      {"utf-16le bom", "\xFF\xFE\x2D\x4E\x87\x65", std::nullopt, "中文"},
      {"utf-16be bom", "\xFE\xFF\x4E\x2D\x65\x87", "text/plain; charset=gbk", "中文"},
      {"bom beats charset", "\xFF\xFE\x41\x00"s, "text/plain; charset=utf-8", "A"},
      {"utf-8 bom dropped", "\xEF\xBB\xBF\xE4\xB8\xAD", "text/plain; charset=gbk", "中"},
      {"iso-8859-1 is windows-1252", "caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "café €"},
      {"latin1 label", "\xFC", "text/plain; charset=latin1", "ü"},
      {"iso-8859-16", "\xA4\xAA\xDE", "text/plain; charset=iso-8859-16", "€ȘȚ"},
      {"koi8-r", "\xF0\xD2\xC9", "text/plain; charset=koi8-r", "При"},
      {"quoted charset", "\xD6\xD0", "text/plain; charset=\"gbk\"", "中"},
      {"first charset wins", "\xD6\xD0", "text/plain; charset=gbk; charset=big5", "中"},
      {"unknown label is utf-8", "\xE4\xB8\xAD", "text/plain; charset=x-nonsense", "中"},
      {"no mime type is utf-8", "\xE4\xB8\xAD", "charset=gbk", "中"},
      {"malformed utf-8", "a\xC3(b\xF0\x9F\x98", std::nullopt, "a\xEF\xBF\xBD(b\xEF\xBF\xBD"},
      {"malformed gbk", "\xD6", "text/plain; charset=gbk", "\xEF\xBF\xBD"},
      {"odd utf-16 byte", "\xFF\xFE\x41\x00\x42"s, std::nullopt, "A\xEF\xBF\xBD"},
      {"replacement encoding", "abc", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"x-user-defined", "a\x80", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_response_text(c.body, c.content_type), c.text) << c.name;
}

TEST(CharsetTest, LabelsAndConverters) {
  // Labels match without regard to case or surrounding white space, and the answer is the
  // encoding's own name, which decode_to_utf8 accepts.
  EXPECT_EQ(encoding_for_label("  GBK\t"), "GBK");
  EXPECT_EQ(encoding_for_label("x-sjis"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("unicode"), "UTF-16LE");
  EXPECT_EQ(encoding_for_label("ascii"), "windows-1252");
  EXPECT_FALSE(encoding_for_label("utf-32"));
  // Every encoding of the table has a working converter: ASCII text comes
  // through the ASCII-compatible ones unchanged.
  for (const char* const* name = all_encodings(); *name; ++name) {
    const std::string n = *name;
    // UTF-16 would read these ASCII bytes in pairs, and "replacement" turns a whole body into a
    // single U+FFFD, so none of the three can return the text unchanged.
    if (n == "UTF-16LE" || n == "UTF-16BE" || n == "replacement") continue;
    EXPECT_EQ(decode_to_utf8("Song-42 ok", n), "Song-42 ok") << n;
  }
  // The explicit length 2 keeps the zero byte, the high half of the one unit.
  EXPECT_EQ(decode_to_utf8(std::string("\x41\x00", 2), "UTF-16LE"), "A");
}

TEST(CharsetTest, ContentTypeParameter) {
  EXPECT_EQ(charset_parameter("text/html;charset=utf-8"), "utf-8");
  EXPECT_EQ(charset_parameter("text/html ; foo=bar; CHARSET = big5"), std::nullopt);  // "charset " is not the name
  // A semicolon inside quotes does not end a parameter, and the space after the value is trimmed.
  EXPECT_EQ(charset_parameter("text/html; foo=\"a;b\"; charset=big5 "), "big5");
  EXPECT_EQ(charset_parameter("text/html"), std::nullopt);
  EXPECT_EQ(charset_parameter("nonsense"), std::nullopt);
}

}  // namespace
}  // namespace qirvo::http
