/*
 * Turns the bytes of a relayed answer into UTF-8, picking the encoding from a leading byte-order
 * mark first, then from the charset of its Content-Type, and otherwise taking UTF-8. The charset
 * text passes through a label lookup to a canonical name, and that name selects a row of one
 * static table, which says whether ICU, iconv or code here does the decoding. ICU output and the
 * hand-decoded form meet as UTF-16 and share one final conversion, while iconv writes UTF-8
 * directly. The table and the indexes built from it are made on first use and stay unchanged, so
 * pointers into them remain valid.
 */
#include "http/charset.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/text_bytes.h"

namespace qirvo::http {
namespace {

// One row of the table. Its name is what callers pass around and what decode_to_utf8 searches for,
// so two rows may share a converter and still stay distinct, as ISO-8859-8 and ISO-8859-8-I do.
struct Encoding {
  const char* name;  // canonical WHATWG name
  const char* icu;   // ICU converter ("" for the ones decoded here)
  std::vector<const char*> labels;
};

// The label table of the Encoding Standard. The ICU converter of each
// encoding is the one whose mapping matches the standard's index (GBK
// decodes as gb18030, Shift_JIS as windows-31j, EUC-KR as windows-949, the
// Latin-1 labels as windows-1252, exactly as browsers do).
const std::vector<Encoding>& table() {
  // Labels must be written in lower case, because the lookup lowers the caller's text before
  // comparing. The UTF-8 row has to stay, since decode_to_utf8 falls back on it for a name it
  // can't find.
  static const std::vector<Encoding> t = {
      {"UTF-8", "UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "ibm-866_P100-1995", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3",
       "ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4",
       "ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5",
       "ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6",
       "ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       "ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       "ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       "iso-8859_10-1998",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "iso-8859_14-1998", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", "", {"iso-8859-16"}},  // not in ICU's data: iconv
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "ibm-1168_P100-2002", {"koi8-ru", "koi8-u"}},
      {"macintosh", "macos-0_2-10.2", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874",
       "windows-874-2000",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       "windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
        "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       "windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
        "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "macos-7_3-10.2", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       "GB18030",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "GB18030", {"gb18030"}},
      {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS",
       "windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR",
       "windows-949-2000",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
        "ksc_5601", "windows-949"}},
      {"replacement",
       "",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       "UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  };
  return t;
}

// Index from label to table row, built once. It holds pointers into the static vector, which works
// because that vector is never changed after its construction; emplace would keep the first row if
// a label appeared twice.
const std::unordered_map<std::string, const Encoding*>& by_label() {
  static const auto map = [] {
    std::unordered_map<std::string, const Encoding*> m;
    for (const auto& e : table())
      for (const char* label : e.labels) m.emplace(label, &e);
    return m;
  }();
  return map;
}

// Compares canonical names exactly, case included: "GBK" is found, "gbk" is not. Labels go through
// encoding_for_label first.
const Encoding* find_encoding(const std::string& name) {
  for (const auto& e : table())
    if (name == e.name) return &e;
  return nullptr;
}

// The two sets differ in the form feed: labels are trimmed of it, MIME type text is not.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every malformed or unmapped input sequence becomes one U+FFFD, whatever
// substitute the converter itself would use.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                      UErrorCode* error) {
  // The later reasons are reset, close and clone notices, which carry no bad input and must not
  // write anything.
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  // Clearing the error tells the converter to carry on after the bad sequence instead of stopping
  // there.
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// Converts in two passes, the first only measuring, the second writing into a string of exactly
// that size. A lone "é" is one UTF-16 unit and measures 2 bytes. Unpaired surrogates become U+FFFD
// in both passes, so the sizes agree.
std::string utf16_to_utf8(const std::u16string& text) {
  std::string out;
  if (text.empty()) return out;
  int32_t needed = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &error);
  out.resize(static_cast<size_t>(needed));
  // The measuring call reports a buffer overflow by design, and ICU functions do nothing when
  // entered with a failure code, so it has to be cleared before the second call.
  error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), needed, &needed, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                     &error);
  return out;
}

// glibc's converter, for the encoding ICU's data leaves out.
std::string iconv_to_utf8(std::string_view bytes, const std::string& encoding) {
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  // An encoding iconv doesn't know gives an empty string, as a failed ICU open does in
  // decode_to_utf8.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Whatever was converted is kept before the result is looked at, since iconv may fill part of
    // the buffer and then report an error.
    out.append(buffer, sizeof buffer - o_left);
    // E2BIG only means the 4096-byte buffer is full, and the next round goes on from where the
    // input stopped. For other errors the input pointer rests on the offending byte, which is
    // replaced by U+FFFD in UTF-8 and stepped over, so each round makes progress and the loop
    // ends.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

// Trims and lowers the label, then returns the name of its row: " Latin1 " gives "windows-1252".
std::optional<std::string> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  auto it = by_label().find(ascii_lower(label));
  if (it == by_label().end()) return std::nullopt;
  return std::string(it->second->name);
}

// The list ends with a null pointer, which is how a caller finds its end. The array is static, so
// the result stays valid and must not be freed.
const char* const* all_encodings() {
  static const std::vector<const char*> names = [] {
    std::vector<const char*> v;
    for (const auto& e : table()) v.push_back(e.name);
    v.push_back(nullptr);
    return v;
  }();
  return names.data();
}

// Tries the special cases in a fixed order: the two names decoded here come before the test for an
// empty converter name, because their rows have one too and would otherwise be handed to iconv.
std::string decode_to_utf8(std::string_view bytes, const std::string& encoding) {
  const Encoding* e = find_encoding(encoding);
  if (!e) e = find_encoding("UTF-8");
  const std::string name = e->name;
  // The content is never decoded under this encoding: a non-empty input of whatever length yields
  // a single U+FFFD.
  if (name == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (name == "x-user-defined") {
    std::u16string out;
    out.reserve(bytes.size());
    // ASCII stays as it is and the upper half moves to U+F780 through U+F7FF: byte 0x80 becomes
    // U+F780, 0xFF becomes U+F7FF.
    for (unsigned char c : bytes) out.push_back(c < 0x80 ? c : static_cast<char16_t>(0xF780 + c - 0x80));
    return utf16_to_utf8(out);
  }
  if (!*e->icu) return iconv_to_utf8(bytes, name);
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(e->icu, &error), ucnv_close);
  if (U_FAILURE(error) || !conv) return std::string();
  // Installed before the first byte is converted, so that bad input goes through the U+FFFD
  // callback from the start.
  ucnv_setToUCallBack(conv.get(), to_u_replacement, nullptr, nullptr, nullptr, &error);
  // A first guess at the size, grown below when it is too small. The extra 16 units keep it above
  // zero for empty input, so doubling always enlarges it.
  std::u16string text(bytes.size() + 16, u'\0');
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  size_t written = 0;
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(text.data()) + written;
    UChar* target_end = reinterpret_cast<UChar*>(text.data()) + text.size();
    error = U_ZERO_ERROR;
    // The flush flag is true because the whole input is given at once; a sequence cut off at the
    // end is then treated as malformed instead of being held back for more bytes.
    ucnv_toUnicode(conv.get(), &target, target_end, &source, source_end, nullptr, true, &error);
    // Kept as a count and not a pointer, because the resize below may move the buffer. The source
    // pointer and the converter keep their own progress, so the next round appends after what is
    // already written.
    written = static_cast<size_t>(target - reinterpret_cast<UChar*>(text.data()));
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      text.resize(text.size() * 2);
      continue;
    }
    break;
  }
  text.resize(written);
  return utf16_to_utf8(text);
}

// Checks type and subtype, then walks the parameters and returns the first charset value with its
// case kept. From `text/html; x; charset="GBK"` it skips x, which has no value, and returns GBK.
// The result is a label as sent, not yet checked against the table.
std::optional<std::string> charset_parameter(std::string_view s) {
  // The MIME type parser of the MIME Sniffing Standard, as far as the
  // charset parameter needs it.
  while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_http_space(s.back())) s.remove_suffix(1);
  auto slash = s.find('/');
  if (slash == std::string_view::npos || !is_http_token(s.substr(0, slash))) return std::nullopt;
  s.remove_prefix(slash + 1);
  auto semi = s.find(';');
  // Without a semicolon this takes the whole remainder, and the parameter loop below then has
  // nothing to read.
  std::string_view subtype = s.substr(0, semi);
  while (!subtype.empty() && is_http_space(subtype.back())) subtype.remove_suffix(1);
  if (!is_http_token(subtype)) return std::nullopt;
  std::optional<std::string> charset;
  s = semi == std::string_view::npos ? std::string_view{} : s.substr(semi);
  // Each round starts with the text at a semicolon or empty; every path that continues must
  // restore that, since the first step drops one character unseen.
  while (!s.empty()) {
    s.remove_prefix(1);  // the ";"
    while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
    size_t end = 0;
    while (end < s.size() && s[end] != ';' && s[end] != '=') ++end;
    std::string name = ascii_lower(s.substr(0, end));
    s.remove_prefix(end);
    if (s.empty()) break;
    // A name without "=" is skipped, leaving the semicolon for the next round to drop.
    if (s.front() == ';') continue;
    s.remove_prefix(1);  // the "="
    std::string value;
    if (!s.empty() && s.front() == '"') {
      s.remove_prefix(1);
      // Inside quotes a semicolon belongs to the value. A missing closing quote lets the value run
      // to the end of the text.
      while (!s.empty() && s.front() != '"') {
        // A backslash is dropped and the character after it taken literally, even a quote; a
        // backslash that ends the text is kept.
        if (s.front() == '\\' && s.size() > 1) s.remove_prefix(1);
        value.push_back(s.front());
        s.remove_prefix(1);
      }
      // Anything between the closing quote and the next semicolon is ignored.
      auto next = s.find(';');
      s = next == std::string_view::npos ? std::string_view{} : s.substr(next);
    } else {
      auto next = s.find(';');
      std::string_view raw = s.substr(0, next);
      while (!raw.empty() && is_http_space(raw.back())) raw.remove_suffix(1);
      value = std::string(raw);
      s = next == std::string_view::npos ? std::string_view{} : s.substr(next);
      // An empty unquoted value counts as absent, so a later charset can still be used. An empty
      // quoted one is kept.
      if (value.empty()) continue;
    }
    // The first charset wins; later ones are ignored.
    if (name == "charset" && !charset && is_http_token(name)) charset = value;
  }
  return charset;
}

// A missing charset or an unknown label leaves UTF-8 in place.
std::string decode_response_text(std::string_view body, const std::optional<std::string>& content_type) {
  std::string encoding = "UTF-8";
  if (content_type)
    if (auto label = charset_parameter(*content_type))
      if (auto known = encoding_for_label(*label)) encoding = *known;
  // The mark is removed here because decode_to_utf8 doesn't handle it. The bytes FF FE 41 00
  // select UTF-16LE, leave 41 00 and give "A", whatever the Content-Type said.
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = "UTF-8";
    body.remove_prefix(3);
  } else if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") {
    encoding = "UTF-16LE";
    body.remove_prefix(2);
  } else if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") {
    encoding = "UTF-16BE";
    body.remove_prefix(2);
  }
  return decode_to_utf8(body, encoding);
}

}  // namespace qirvo::http
