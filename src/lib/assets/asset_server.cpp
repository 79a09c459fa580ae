/*
 * Answers requests for the application's embedded files. The address is reduced to a decoded
 * relative name, which is tried as several table keys in turn, and the first hit becomes the
 * response. Its content type comes from the bytes where a signature is known, and otherwise from
 * the extension of the requested name. The front page is the last key tried, so an unknown path
 * still gets a page, and an error is answered only when that is absent too.
 */
#include "assets/asset_server.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/text_bytes.h"

namespace qirvo {
namespace {

// "/" + the name's parts joined with "/": both separators split, empty and
// "." parts are dropped, ".." stays as it is.
std::string key_of(std::string_view name) {
  std::string key;
  size_t start = 0;
  // Runs one step past the end so that the last part is flushed as well. "a//./b\\c" gives
  // "/a/b/c".
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      std::string_view part = name.substr(start, i - start);
      if (!part.empty() && part != ".") {
        key.push_back('/');
        key.append(part);
      }
      start = i + 1;
    }
  }
  return key.empty() ? "/" : key;
}

bool starts_with_bytes(const std::vector<std::uint8_t>& bytes, std::string_view sig, size_t offset = 0) {
  // The length test covers the offset, so short data answers false instead of being read past its
  // end.
  if (bytes.size() < offset + sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), bytes.begin() + offset,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Only the text is lowered, so the prefix must be given in lower case.
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The type named by the bytes' signature; empty when they name none (or
// only plain text).
std::string sniff(const std::vector<std::uint8_t>& bytes) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the literal's full length; as a plain C string, a signature starting with
  // a zero byte would be empty and match everything.
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with_bytes(bytes, "GIF87a"sv) || starts_with_bytes(bytes, "GIF89a"sv)) return "image/gif";
  // RIFF is a shared container: the four bytes after the tag are a size, and the format name
  // follows at offset 8.
  if (starts_with_bytes(bytes, "RIFF"sv) && starts_with_bytes(bytes, "WEBP"sv, 8)) return "image/webp";
  if (starts_with_bytes(bytes, "RIFF"sv) && starts_with_bytes(bytes, "WAVE"sv, 8)) return "audio/wav";
  if (starts_with_bytes(bytes, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with_bytes(bytes, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(bytes, "wOF2"sv)) return "font/woff2";
  // The literal is split because a hex escape takes every hex digit after it, and the "a" of "asm"
  // would be read as part of it.
  if (starts_with_bytes(bytes,
                        "\x00"
                        "asm"sv))
    return "application/wasm";
  if (starts_with_bytes(bytes, "ID3"sv)) return "audio/mpeg";
  if (starts_with_bytes(bytes, "OggS"sv)) return "audio/ogg";
  if (starts_with_bytes(bytes, "fLaC"sv)) return "audio/flac";
  if (starts_with_bytes(bytes, "%PDF-"sv)) return "application/pdf";
  // Markup: leading white space, then a tag that only HTML starts with.
  size_t i = 0;
  // A UTF-8 byte order mark may precede the white space.
  if (starts_with_bytes(bytes, "\xEF\xBB\xBF"sv)) i = 3;
  while (i < bytes.size() &&
         (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\f'))
    ++i;
  // 16 bytes are enough: the longest tag has 14 characters and one more is needed to see what
  // follows it.
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()) + i, std::min<size_t>(bytes.size() - i, 16));
  for (std::string_view tag : {"<!doctype html"sv, "<html"sv, "<head"sv, "<body"sv}) {
    if (!starts_with_ci(rest, tag)) continue;
    if (rest.size() == tag.size()) return "text/html";
    // The tag name must end here, so "<header>" is not taken for "<head".
    char next = rest[tag.size()];
    if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') return "text/html";
  }
  return {};
}

std::string type_from_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A name without a dot is treated as a page, such as the route "albums/new".
  if (dot == std::string_view::npos) return "text/html";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"js", "text/javascript"}, {"mjs", "text/javascript"},   {"css", "text/css"},      {"html", "text/html"},
      {"htm", "text/html"},      {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},       {"gif", "image/gif"},     {"webp", "image/webp"},
      {"ico", "image/x-icon"},   {"woff", "font/woff"},        {"woff2", "font/woff2"},  {"wasm", "application/wasm"},
      {"txt", "text/plain"},     {"map", "application/json"},  {"mp3", "audio/mpeg"},
  }};
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string asset_content_type(std::string_view name, const std::vector<std::uint8_t>& bytes) {
  // SVG is XML text, so its extension decides. The test is case-sensitive: "A.SVG" is sniffed
  // first and reaches the same extension table if nothing matches.
  if (!ends_with(name, ".svg")) {
    std::string sniffed = sniff(bytes);
    if (!sniffed.empty()) return sniffed;
  }
  return type_from_extension(name);
}

AssetResponse serve_asset_request(const EmbeddedAssetTable& table, std::string_view uri) {
  std::string_view path = uri;
  if (path.substr(0, kAppOrigin.size()) == kAppOrigin) {
    path.remove_prefix(kAppOrigin.size());
  } else if (size_t scheme = path.find("://"); scheme != std::string_view::npos) {
    // For another origin the scheme and host are dropped; with no slash after the host the path is
    // empty and means the front page.
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  }
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the name.
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode_lenient(path, /*plus_as_space=*/false));
  std::string name = decoded.empty() ? "index.html" : (decoded.front() == '/' ? decoded.substr(1) : decoded);

  AssetResponse response;
  response.allow_origin = std::string(kAppOrigin);
  // For "albums/new" the keys are "/albums/new", "/albums/new.html", "/albums/new/index.html" and
  // "/index.html", in that order, so an exact file wins over a page.
  const std::string candidates[] = {key_of(name), key_of(name + ".html"), key_of(name + "/index.html"), "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = table.get(key);
    if (!bytes) continue;
    if (ends_with(key, ".html")) {
      // HTML is passed through utf8_lossy before its type is determined, so the sniffed bytes are
      // those sent.
      std::string text = utf8_lossy({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
      bytes->assign(text.begin(), text.end());
    }
    response.status = 200;
    // The requested name is used, not the key that matched; a route without a dot served from
    // "/index.html" is therefore text/html even if no tag is recognised.
    response.content_type = asset_content_type(name, *bytes);
    response.body = std::move(*bytes);
    return response;
  }
  // Reached only when none of the candidates exists, the front page included.
  response.status = 500;
  response.content_type = "text/plain";
  std::string body = "asset not found: " + name;
  response.body.assign(body.begin(), body.end());
  return response;
}

}  // namespace qirvo
