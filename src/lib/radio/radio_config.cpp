/*
 * Derives the radio's music host and its user agent from the service configuration and the build's
 * home page setting.
 */
#include "radio/radio_config.h"

#include "http/web_url.h"
#include "music_service/service_config.h"

// Set by src/CMakeLists.txt from the build's cache settings.
#ifndef QIRVO_HOME_PAGE
#error "the project home page is a build setting (src/CMakeLists.txt)"
#endif

namespace qirvo::radio {

std::string music_service_host() {
  const std::string origin = music_service::service_config().origin;
  if (origin.empty()) return {};
  auto url = parse_web_url(origin);
  // Any origin that is not https counts as no music service: the host stays empty, and
  // radio_url_allowed then matches no music URL.
  if (!url || url->scheme != "https") return {};
  return url->host;
}

const char* project_home_page() { return QIRVO_HOME_PAGE; }

std::string radio_user_agent(const std::string& version) {
  std::string agent = "QirvoPlayer/" + version;
  if (*project_home_page()) agent += std::string(" (+") + project_home_page() + ")";
  return agent;
}

}  // namespace qirvo::radio
