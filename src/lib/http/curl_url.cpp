/*
 * Owns one libcurl URL handle through which a URL is parsed, read and changed; a libcurl refusal
 * comes back as nullopt or false.
 */
#include "http/curl_url.h"

namespace qirvo {

std::optional<CurlUrl> CurlUrl::parse(const std::string& text, unsigned flags, const std::string& base) {
  CurlUrl url;
  url.handle_.reset(curl_url());
  if (!url.handle_) return std::nullopt;
  // The base has to go in first: libcurl resolves a URL set on a handle that already holds one
  // against the earlier one.
  if (!base.empty() && !url.set(CURLUPART_URL, base)) return std::nullopt;
  if (!url.set(CURLUPART_URL, text, flags)) return std::nullopt;
  return url;
}

std::optional<std::string> CurlUrl::find(CURLUPart part, unsigned flags) const {
  char* value = nullptr;
  if (curl_url_get(handle_.get(), part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

bool CurlUrl::set(CURLUPart part, const std::string& value, unsigned flags) {
  return curl_url_set(handle_.get(), part, value.c_str(), flags) == CURLUE_OK;
}

}  // namespace qirvo
