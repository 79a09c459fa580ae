#pragma once
// Which URLs the radio's directory requests may fetch: a few fixed JSON API
// paths on the world directory's API servers and on the music service's web
// host, judged on the parsed URL, never on the text.
#include <optional>
#include <string>
#include <string_view>

#include "http/web_url.h"

namespace qirvo::radio {

// 36 characters: "-" at positions 8, 13, 18 and 23, hexadecimal digits
// (either case) everywhere else.
bool is_station_uuid(std::string_view text);

// The parsed URL when `text` is an allowed radio API address: https on the
// default port, no user information, no fragment, and either
//   `music_host` with /api/voice/broadcast/channel/list or .../currentinfo, or
//   one label of letters, digits and "-" before kDirectoryApiSuffix with
//   /json/countries, /json/languages, /json/servers, /json/stations/search or
//   /json/stations/byuuid/<station uuid>.
// Any query. An empty `music_host` allows no music-service URL.
std::optional<WebUrl> radio_url_allowed(std::string_view text, const std::string& music_host);

}  // namespace qirvo::radio
