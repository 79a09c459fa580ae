#pragma once
// The web views' stored website data (one profile shared by the three
// windows).
#include <optional>
#include <string>

namespace qirvo {

class WebsiteData {
 public:
  virtual ~WebsiteData() = default;
  // Starts clearing the disk cache and cache storage of the profile; cookies,
  // local storage and IndexedDB stay. Returns at once: nullopt when the
  // request was handed to the web engine, else why it could not be. A
  // failure of the clearing itself goes to the developer log only.
  // Call on the UI thread.
  virtual std::optional<std::string> clear_cache() = 0;
};

}  // namespace qirvo
