/*
 * Downloads one cover picture and hands it over as a front cover only after several checks: the
 * transfer must succeed within its limits, the status must be 2xx and the body must begin like a
 * known image. The MIME type is settled afterwards from the header, the bytes and the address, in
 * that order. Each failure is logged and answered with nullopt, so callers need no error handling
 * beyond an empty result.
 */
#include "media_tags/cover_fetch.h"

#include <curl/curl.h>

#include "core/dev_log.h"
#include "core/text_bytes.h"
#include "http/easy_handle.h"
#include "media_tags/cover_cache.h"

namespace qirvo::media_tags {

namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string cover_mime_type(const std::string& content_type, const std::string& data, const std::string& url) {
  // Parameters are cut off first: "Image/PNG; q=1" becomes "image/png".
  const std::string type = ascii_lower(trim(content_type.substr(0, content_type.find(';'))));
  // The declared type wins even if the bytes suggest another; image/jpg is turned into the
  // registered name.
  if (type.rfind("image/", 0) == 0) return type == "image/jpg" ? "image/jpeg" : type;
  if (data.size() >= 2 && data.compare(0, 2, "\xFF\xD8") == 0) return "image/jpeg";
  if (data.size() >= 8 && data.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0) return "image/png";
  // The query is dropped before the ending is compared, so "/a.PNG?x=1" counts as PNG. Whatever
  // remains undecided is called JPEG.
  std::string path = ascii_lower(url.substr(0, url.find('?')));
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".png") == 0 ? "image/png" : "image/jpeg";
}

std::optional<Picture> fetch_cover(const std::string& url, const std::optional<HttpClientProxy>& proxy,
                                   const CoverFetchLimits& limits) {
  http::EasyHandle easy;
  if (!easy.easy()) return std::nullopt;
  // Declared outside the transfer call because the handle writes into it until curl_easy_perform
  // returns.
  http::CappedBody body{limits.max_bytes};
  CURL* h = easy.easy();
  http::TransferLimits transfer;
  transfer.follow_redirects = limits.max_redirects;
  transfer.total = std::chrono::milliseconds(limits.timeout_ms);
  transfer.max_file_size = limits.max_bytes;
  easy.configure(url, proxy, transfer);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);  // an error status ends the transfer unread
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  easy.read_body(&body);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    dev_warn("[cover]", body.over ? "cover larger than 10 MiB dropped"
                                  : std::string("cover fetch failed: ") + curl_easy_strerror(code));
    return std::nullopt;
  }
  // CURLOPT_FAILONERROR only stops statuses of 400 and up; a 304, for example, ends with CURLE_OK
  // and is turned away here.
  if (status < 200 || status > 299) {
    dev_warn("[cover]", "cover fetch answered HTTP " + std::to_string(status));
    return std::nullopt;
  }
  if (body.data.empty() || !looks_like_image(body.data)) {
    dev_warn("[cover]", "cover fetch answered no image bytes; dropped");
    return std::nullopt;
  }
  const char* header = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &header);
  // The header pointer is null when the server sent no type, and its text belongs to the curl
  // handle, hence the copy.
  std::string content_type = header && is_visible_ascii_or_tab(header) ? header : "";
  Picture picture;
  picture.mime = cover_mime_type(content_type, body.data, url);
  picture.front_cover = true;
  picture.description = "Cover";
  // Moved last, since cover_mime_type() above still reads the bytes.
  picture.data = std::move(body.data);
  return picture;
}

}  // namespace qirvo::media_tags
