// Serving the embedded web interface: look-up fall-backs, path clean-up,
// content types, the 500 answer and streams that do not decompress.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_server.h"
#include "assets/asset_table.h"
#include "assets/local_asset.h"

namespace qirvo {
namespace {

// Packs test data as the embedded table stores it. `size` goes in as the capacity of `out` and
// comes back as the number of bytes written, so the final resize cuts off the unused tail; left in
// place, those bytes would count as trailing data, which the decompressor refuses.
std::vector<std::uint8_t> brotli(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

const std::string kMainPage = "<!doctype html>\n<html lang=\"zh-CN\"><body><div id=\"root\"></div></body></html>";
const std::string kScript = "export const x = 1;\n";
const std::string kStyle = "body{color:red}";
// Only the leading FF D8 FF marks this as a JPEG. The rest is no image, so the case that serves it
// depends on the signature and on the bytes coming back unchanged.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF-ish bytes";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";

// A small dist: three pages, a script, a style, an image, an svg, a page with
// invalid UTF-8, a corrupt stream and a stream that ends early.
struct Fixture {
  // An entry points into the bytes held here, so the blobs have to live as long as the table that
  // is built from the entries.
  std::vector<std::vector<std::uint8_t>> blobs;
  std::vector<std::string> keys;
  std::vector<EmbeddedAsset> entries;
  std::unique_ptr<EmbeddedAssetTable> table;

  Fixture() {
    add("/mainWindow.html", brotli(kMainPage));
    add("/lyricWindow.html", brotli("<!doctype html><title>lyric</title>"));
    add("/assets/main-AbCd1234.js", brotli(kScript));
    add("/assets/main-AbCd1234.css", brotli(kStyle));
    add("/assets/cover-XyZ_9-8w.jpg", brotli(kJpeg));
    add("/assets/logo.svg", brotli(kSvg));
    add("/assets/doc/index.html", brotli("<html><body>folder index</body></html>"));
    add("/broken.html", brotli("<!doctype html>\xFF\xFE end"));
    // Stored raw, not through brotli(): these bytes are no valid stream, and a request for them
    // must end as "asset not found".
    add("/corrupt.js", {0x1b, 0xff, 0xff, 0x00, 0x12, 0x34, 0x56});
    // Half of a valid stream: the decoder runs out of input before the end mark. The request must
    // then fail as a whole and not serve the part that could be decoded.
    auto truncated = brotli(std::string(4000, 'a') + "tail");
    truncated.resize(truncated.size() / 2);
    add("/truncated.js", truncated);
    // Runs after the last add(), because a push_back may move the elements of `keys` and `blobs`
    // while entries already refer to them.
    for (size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], blobs[i].data(), blobs[i].size()});
    table = std::make_unique<EmbeddedAssetTable>(entries);
  }
  // Both vectors grow together, so index i names the same asset in each. The loop that builds the
  // entries relies on that.
  void add(std::string key, std::vector<std::uint8_t> data) {
    keys.push_back(std::move(key));
    blobs.push_back(std::move(data));
  }
};

// Copies by range and not as a C string, so zero bytes and bytes that are not UTF-8 stay in the
// comparison.
std::string body(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

struct ServeCase {
  const char* uri;
  int status;
  const char* content_type;
  std::string body;
};

TEST(AssetServer, LookupFallbacksAndContentTypes) {
  Fixture f;
  // How some rows resolve: "/./assets//main-AbCd1234.js" loses its "." and its empty segment, a
  // backslash counts as a slash, and %2D becomes "-". "mainWindow" is found as mainWindow.html and
  // "assets/doc" as its index.html. An empty path turns into index.html, which the fixture lacks
  // at the top, hence the 500. In broken.html the bytes FF and FE each become one U+FFFD (EF BF
  // BD).
  const ServeCase cases[] = {
      {"qirvo://localhost/mainWindow.html", 200, "text/html", kMainPage},
      {"qirvo://localhost/mainWindow", 200, "text/html", kMainPage},
      {"qirvo://localhost/mainWindow.html?x=1&y=2", 200, "text/html", kMainPage},
      {"qirvo://localhost/mainWindow.html#top", 200, "text/html", kMainPage},
      {"qirvo://localhost/mainWindow.html/", 200, "text/html", kMainPage},
      {"/mainWindow.html", 200, "text/html", kMainPage},
      {"qirvo://localhost/./assets//main-AbCd1234.js", 200, "text/javascript", kScript},
      {"qirvo://localhost/assets\\main-AbCd1234.css", 200, "text/css", kStyle},
      {"qirvo://localhost/assets/main%2DAbCd1234.js", 200, "text/javascript", kScript},
      {"qirvo://localhost/assets/cover-XyZ_9-8w.jpg", 200, "image/jpeg", kJpeg},
      {"qirvo://localhost/assets/logo.svg", 200, "image/svg+xml", kSvg},
      // The type follows the requested name: a folder's index page asked for by
      // the folder's name is sniffed as HTML.
      {"qirvo://localhost/assets/doc", 200, "text/html", "<html><body>folder index</body></html>"},
      {"qirvo://localhost/", 500, "text/plain", "asset not found: index.html"},
      {"qirvo://localhost", 500, "text/plain", "asset not found: index.html"},
      {"qirvo://localhost/mainwindow.html", 500, "text/plain", "asset not found: mainwindow.html"},
      {"qirvo://localhost/assets/missing-00000000.js", 500, "text/plain",
       "asset not found: assets/missing-00000000.js"},
      // ".." stays in the key: nothing above the table is reachable.
      {"qirvo://localhost/assets/../mainWindow.html", 500, "text/plain", "asset not found: assets/../mainWindow.html"},
      {"qirvo://localhost/corrupt.js", 500, "text/plain", "asset not found: corrupt.js"},
      {"qirvo://localhost/truncated.js", 500, "text/plain", "asset not found: truncated.js"},
      {"qirvo://localhost/broken.html", 200, "text/html", "<!doctype html>\xEF\xBF\xBD\xEF\xBF\xBD end"},
  };
  for (const auto& c : cases) {
    // The origin header is checked for each row, the 500 answers included, since a page could not
    // read an error text sent without it from another origin.
    AssetResponse r = serve_asset_request(*f.table, c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.content_type, c.content_type) << c.uri;
    EXPECT_EQ(body(r), c.body) << c.uri;
    EXPECT_EQ(r.allow_origin, "qirvo://localhost") << c.uri;
  }
}

TEST(AssetServer, PercentDecodingReplacesInvalidUtf8InTheName) {
  Fixture f;
  // %E6%AD%8C is one three-byte character, while FF cannot occur in UTF-8 and becomes U+FFFD. The
  // error text repeats the decoded name, which makes the decoding visible here.
  AssetResponse r = serve_asset_request(*f.table, "qirvo://localhost/%E6%AD%8C%FF");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(body(r), "asset not found: 歌\xEF\xBF\xBD");
}

TEST(AssetTable, ExactKeysAndNoCachedState) {
  Fixture f;
  // The table itself knows only exact keys, with the leading slash and the right case. Adding
  // ".html" or cleaning a path happens in serve_asset_request, not here.
  EXPECT_TRUE(f.table->get("/mainWindow.html").has_value());
  EXPECT_FALSE(f.table->get("/MainWindow.html").has_value());
  EXPECT_FALSE(f.table->get("mainWindow.html").has_value());
  // Every look-up decodes again and hands out its own buffer.
  auto a = f.table->get("/assets/main-AbCd1234.js");
  // Changes "export" to "Xxport" in this copy alone; if look-ups shared a buffer, the next line
  // would see the X.
  a->at(0) = 'X';
  EXPECT_EQ(*f.table->get("/assets/main-AbCd1234.js"), std::vector<std::uint8_t>(kScript.begin(), kScript.end()));
}

TEST(BrotliDecompress, RefusesTrailingBytesAndGrowsPastTheCompressedSize) {
  // 1,048,576 equal bytes pack into fewer than 100, a ratio above 10,000, so an output buffer
  // sized by a modest multiple of the input would be too small.
  const std::string big(1 << 20, 'q');
  auto packed = brotli(big);
  // Secures the premise of the test: without such tight packing, the size check below would say
  // little about growing the output.
  ASSERT_LT(packed.size(), 100u);
  auto plain = brotli_decompress(packed);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size(), big.size());
  // One byte after a complete stream is enough for a refusal. Empty input is refused as well, and
  // does not count as an empty text.
  packed.push_back(0);
  EXPECT_FALSE(brotli_decompress(packed).has_value());
  EXPECT_FALSE(brotli_decompress({}).has_value());
}

TEST(AssetContentType, ByBytesThenByName) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0};
  const std::vector<std::uint8_t> text = {'h', 'i'};
  // The PNG signature outranks the .js name. Plain text has no signature, so there the name
  // decides: no extension gives text/html, an unknown one application/octet-stream.
  EXPECT_EQ(asset_content_type("a.js", png), "image/png");
  EXPECT_EQ(asset_content_type("a.js", text), "text/javascript");
  EXPECT_EQ(asset_content_type("a.css", text), "text/css");
  EXPECT_EQ(asset_content_type("noext", text), "text/html");
  EXPECT_EQ(asset_content_type("a.unknownext", text), "application/octet-stream");
  // Sniffing skips leading white space and ignores the case of the tag, so this is HTML even under
  // a .js name. An .svg name is the exception and keeps image/svg+xml.
  const std::vector<std::uint8_t> html = {' ', '\n', '<', 'H', 'T', 'M', 'L', '>'};
  EXPECT_EQ(asset_content_type("page.js", html), "text/html");
  EXPECT_EQ(asset_content_type("x.svg", html), "image/svg+xml");
}

// The first slash after the host is a separator and is dropped before the rest is decoded:
// "/%2Fhome" gives "/home", and "//tmp" gives "/tmp". What remains must be an absolute path, so
// "relative/path" and an empty path yield nothing. Query and fragment are cut off. A zero byte, a
// broken escape or invalid UTF-8 is refused, not replaced as in page names, because a changed name
// would point to a different file.
TEST(LocalAssetPath, DecodesTheWholePathComponent) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"asset://localhost/%2Fhome%2Fme%2FMusic%2Fa%20b.mp3", "/home/me/Music/a b.mp3"},
      {"asset://localhost/%2Fhome%2Fme%2F%E6%AD%8C.flac?v=1#t", "/home/me/歌.flac"},
      {"asset://localhost//tmp/plain/slashes.jpg", "/tmp/plain/slashes.jpg"},
      {"asset://localhost/relative%2Fpath", std::nullopt},
      {"asset://localhost/", std::nullopt},
      {"asset://localhost/%2Ftmp%2Fbad%00name", std::nullopt},
      {"asset://localhost/%2Ftmp%2F%FF", std::nullopt},
      {"asset://localhost/%2Ftmp%2", std::nullopt},
      {"asset://localhost/%2Ftmp%zz", std::nullopt},
      {"asset://evil/%2Fetc%2Fpasswd", std::nullopt},
      {"qirvo://localhost/%2Fetc%2Fpasswd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_asset_path(c.uri), c.path) << c.uri;
}

}  // namespace
}  // namespace qirvo
