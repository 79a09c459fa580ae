#pragma once
// Fetching a cover picture by address for the tag writer. Whatever comes back
// must be image bytes of at most 10 MiB: an HTML error page, an empty body or
// an endless stream counts as a failed fetch, so it can never end up in the
// user's file as a cover.
#include <cstddef>
#include <optional>
#include <string>

#include "media_tags/toolkit.h"
#include "network/proxy_settings.h"

namespace qirvo::media_tags {

inline constexpr std::size_t kMaxCoverBytes = 10u << 20;

struct CoverFetchLimits {
  std::size_t max_bytes = kMaxCoverBytes;
  long timeout_ms = 15'000;
  long max_redirects = 5;
};

// GET `url` (http or https only) through `proxy`, or through no proxy at all.
// nullopt for every failure; the reason goes to the developer log.
std::optional<Picture> fetch_cover(const std::string& url, const std::optional<HttpClientProxy>& proxy,
                                   const CoverFetchLimits& limits = {});

// The MIME type of a fetched cover: the Content-Type when it names an image,
// else by the leading bytes, else by the address's ending.
std::string cover_mime_type(const std::string& content_type, const std::string& data, const std::string& url);

}  // namespace qirvo::media_tags
