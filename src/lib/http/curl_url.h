#pragma once
// libcurl's URL parser behind one small owner: every place that reads or
// normalises a URL (the relay, the forwarder, its target policy) parses the
// same way, including the numeric host forms libcurl turns into dotted IPv4.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace qirvo {

class CurlUrl {
 public:
  // nullopt when the parser refuses `text`. With `base`, `text` is resolved
  // as a reference against it.
  static std::optional<CurlUrl> parse(const std::string& text, unsigned flags = 0, const std::string& base = {});

  // The part's text; nullopt (or "" for get) when the URL has none.
  std::optional<std::string> find(CURLUPart part, unsigned flags = 0) const;
  std::string get(CURLUPart part, unsigned flags = 0) const { return find(part, flags).value_or(""); }
  bool set(CURLUPart part, const std::string& value, unsigned flags = 0);

 private:
  struct Cleanup {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  };
  std::unique_ptr<CURLU, Cleanup> handle_;
};

}  // namespace qirvo
