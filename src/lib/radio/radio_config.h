#pragma once
// The internet radio's fixed addresses, in one place: the API host suffix of
// the world station directory, the music service whose broadcast-channel API
// lists the domestic channels, and the project home page named in the radio
// requests' user agent.
#include <string>

namespace qirvo::radio {

// Every API server of the world station directory is one label followed by
// this suffix (23 characters).
inline constexpr const char* kDirectoryApiSuffix = ".api.radio-browser.info";

// The host of the music service's web origin, lower case; empty when the
// build has no music service (then no broadcast-channel URL is allowed).
std::string music_service_host();

// The project home page (a build setting; empty when the build sets none).
const char* project_home_page();

// "QirvoPlayer/<version> (+<home page>)"; without the parenthesis when the
// build names no home page.
std::string radio_user_agent(const std::string& version);

}  // namespace qirvo::radio
