/*
 * Turns a caller's request options into a libcurl transfer and its result into one outcome passed
 * to a callback. The start functions check the input, build a RelayTransfer, configure it, apply
 * the target policy, attach body and headers, and submit it to the shared multi driver. Bad input
 * and set-up failures are thrown as RelayFailure, while the result of a submitted transfer goes to
 * the callback through finished. During the transfer, the head callbacks record status and fields
 * and may stop it early, leaving flags that finished reads before libcurl's own result code.
 */
#include "http/http_relay.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/text_bytes.h"
#include "http/charset.h"
#include "http/curl_multi_driver.h"
#include "http/web_url.h"

namespace qirvo::http {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Refuses control characters except tab, so a value cannot contain a line break and start another
// header line. Bytes from 0x80 up pass.
bool valid_header_value(const std::string& v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// --- shared clients ---------------------------------------------------------

struct ClientCache {
  // Guards the three members below, which are replaced together when the proxy settings change.
  std::mutex mutex;
  std::optional<ProxySettings> settings;
  std::shared_ptr<const HttpClientConfig> a, b;
};

ClientCache& client_cache() {
  // Allocated once and not destroyed, so the cache stays usable while other static objects are
  // torn down at exit.
  static ClientCache* SHARED_HTTP_CLIENTS = new ClientCache();
  return *SHARED_HTTP_CLIENTS;
}

bool same_settings(const ProxySettings& x, const ProxySettings& y) {
  return x.host == y.host && x.port == y.port && x.username == y.username && x.password == y.password &&
         x.enabled == y.enabled;
}

// --- one exchange -------------------------------------------------------------

enum class Kind { Request, Probe };

// Holds everything one exchange needs until it ends: the request body libcurl reads from, the head
// seen so far, the capped answer and the callback.
class RelayTransfer final : public Transfer {
 public:
  RelayTransfer(Kind kind, RelayDone done) : kind_(kind), done_(std::move(done)) {}
  ~RelayTransfer() override {
    // The base class's destructor runs after this one, so the handle still exists. The form is
    // detached before it is freed, so that the handle keeps no pointer to released memory.
    if (mime_) {
      curl_easy_setopt(easy(), CURLOPT_MIMEPOST, nullptr);
      curl_mime_free(mime_);
    }
  }

  // `follows`: libcurl follows redirects up to the client's limit; else a
  // redirect is the answer.
  void configure(const std::string& url, const HttpClientConfig& client, long timeout_ms, bool follows = true) {
    // Kept for end_of_head, which must know whether a redirect is an intermediate hop or the
    // answer itself.
    follows_ = follows;
    TransferLimits limits;
    limits.follow_redirects = follows ? client.max_redirects : 0;
    limits.total = std::chrono::milliseconds(timeout_ms);
    EasyHandle::configure(url, client.proxy, limits);
    read_head<&RelayTransfer::header_line>(this);
    // Counted after content decoding: the cap is on what the caller gets.
    read_body(&body_);
  }

  void set_headers(const std::map<std::string, std::string>& headers, bool suppress_default_type = false) {
    for (const auto& [name, value] : headers) add_header(name, value);
    // No "Expect: 100-continue" pause before larger bodies.
    add_header("Expect:");
    // libcurl labels every POST body as a form unless told otherwise; the
    // relay adds a Content-Type only where the caller's options ask for one.
    if (suppress_default_type && !headers.count("content-type")) add_header("Content-Type:");
    send_headers();
  }

  // libcurl reads the POST body from this string without copying it, so it must not change once
  // its pointer has been handed over.
  std::string post_data_;
  curl_mime* mime_ = nullptr;
  bool head_method_ = false;
  bool want_bytes_ = false;
  bool follows_ = true;

 private:
  bool header_line(std::string_view text) {
    const HeadLine line = read_head_line(text);
    if (line.kind == HeadLine::Kind::Status) {
      // A new status line starts a new answer, so all that was noted from an interim answer or an
      // earlier redirect hop is dropped and cannot mix with the final head.
      status_ = line.status;
      folded_.clear();
      content_type_.reset();
      content_length_.reset();
      has_location_ = false;
      location_.clear();
      return true;
    }
    if (line.kind == HeadLine::Kind::End) return end_of_head();
    if (line.kind != HeadLine::Kind::Field) return true;
    const std::string& name = line.name;
    const std::string value(line.value);
    if (name == "location") {
      has_location_ = true;
      location_ = value;
    }
    if (name == "content-length") {
      try {
        // A length that does not parse leaves the field empty; the cap on the received body still
        // applies then.
        content_length_ = std::stoull(value);
      } catch (...) {
      }
    }
    // The first Content-Type is kept here for probes, while folded_ below keeps the last one for
    // full responses.
    if (name == "content-type" && !content_type_) content_type_ = value;
    // Such a value is left out of the response headers, but the location and length above have
    // already been noted for control flow.
    if (!is_visible_ascii_or_tab(value)) return true;
    // Two Cache-Control lines "no-cache" and "no-store" become "no-cache, no-store". A repeated
    // field other than these two keeps its last value.
    if ((name == "pragma" || name == "cache-control") && folded_.count(name)) folded_[name] += ", " + value;
    else folded_[name] = value;
    return true;
  }

  // Decides what to do once a head is complete. Returning false makes libcurl abort with a write
  // error, so each such path first leaves a flag, here or in redirect_allowed, that tells finished
  // the true reason.
  bool end_of_head() {
    if (status_ < 200) return true;  // interim answer
    if (follows_ && is_redirect_status(status_) && has_location_) {
      // libcurl follows it; through a proxy, after the policy has judged the
      // next hop's name.
      return redirect_allowed(location_);
    }
    final_head_ = true;
    if (kind_ == Kind::Probe) {
      // Only the head matters: drop the answer without reading its body.
      probe_done_ = true;
      return false;
    }
    // An answer to HEAD, or a 304, may announce the length of a body that is not sent. Without
    // this test a large announced length would fail an exchange that transfers nothing.
    const bool carries_body = !head_method_ && status_ != 204 && status_ != 304;
    if (carries_body && content_length_ && *content_length_ > MAX_RELAY_BODY) {
      too_large_ = true;
      return false;
    }
    return true;
  }

  // Picks the outcome by priority. Cancellation wins, then the flags this class or the policy set,
  // because those stops also reach here as libcurl errors; a completed probe would otherwise be
  // reported as a network failure. Only then does `result` decide.
  void finished(CURLcode result, bool cancelled) override {
    RelayOutcome outcome = RelayError{code::kNetwork};
    if (cancelled) {
      outcome = RelayError{code::kCancelled};
    } else if (too_large_ || body_.over) {
      outcome = RelayError{code::kResponseTooLarge};
    } else if (target_refused()) {
      outcome = RelayError{code::kInvalidUrl};
    } else if (kind_ == Kind::Probe && probe_done_) {
      outcome = probe_result(status_);
    } else if (result != CURLE_OK) {
      outcome = RelayError{classify_http_error(result, error_text(result))};
    } else {
      long status = status_;
      // When the head lines gave no status code, libcurl's own record of it is used.
      if (status == 0) curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status);
      if (kind_ == Kind::Probe) {
        outcome = probe_result(status);
      } else {
        HttpResponse response;
        response.status_code = static_cast<std::uint16_t>(status);
        response.headers = std::move(folded_);
        if (want_bytes_) {
          // The raw bytes skip the charset decoding that text answers get below.
          response.bytes.emplace(body_.data.begin(), body_.data.end());
        } else {
          auto ct = response.headers.find("content-type");
          response.body = decode_response_text(
              body_.data, ct == response.headers.end() ? std::nullopt : std::optional<std::string>(ct->second));
        }
        outcome = std::move(response);
      }
    }
    // The body is released at once, since other holders of the shared pointer may keep this object
    // longer.
    body_.data.clear();
    body_.data.shrink_to_fit();
    if (done_) {
      // Moved out before the call, so the callback runs at most once even if it leads back here.
      auto done = std::move(done_);
      done(std::move(outcome));
    }
  }

  ProbeResult probe_result(long status) const {
    ProbeResult probe;
    probe.status_code = static_cast<std::uint16_t>(status);
    if (content_type_ && is_visible_ascii_or_tab(*content_type_)) probe.content_type = *content_type_;
    return probe;
  }

  const Kind kind_;
  RelayDone done_;
  long status_ = 0;
  std::map<std::string, std::string> folded_;
  std::optional<std::string> content_type_;
  std::optional<std::uint64_t> content_length_;
  bool has_location_ = false;
  std::string location_;
  bool final_head_ = false;
  bool probe_done_ = false;
  bool too_large_ = false;
  CappedBody body_{MAX_RELAY_BODY};
};

// Every connection of a public-only exchange (one per redirect hop) is
// judged; through a proxy, the name of the first address and of every
// redirect libcurl is about to follow (a hop to a host on the proxy's bypass
// list would otherwise be connected to directly, unjudged).
void restrict(RelayTransfer& transfer, const std::string& url, const HttpClientConfig& client) {
  // A name refused at once is thrown to the caller before anything is submitted; later refusals
  // surface as the same code in finished.
  if (!transfer.restrict_to_public_targets(url, client.proxy)) throw RelayFailure(code::kInvalidUrl);
}

std::shared_ptr<RelayTransfer> new_transfer(Kind kind, RelayDone done) {
  auto t = std::make_shared<RelayTransfer>(kind, std::move(done));
  // The handle must be checked before configure, which uses it without a test of its own.
  if (!t->easy()) throw RelayFailure(code::kClientUnavailable);
  return t;
}

}  // namespace

// Returns one of two cached configurations that share a proxy and differ only in their first
// number, 10 or 5. Any changed proxy field rebuilds both. Callers hold shared pointers to const
// objects, so a transfer being set up keeps its old configuration when another thread changes the
// settings.
std::shared_ptr<const HttpClientConfig> shared_http_client(SharedClient which, const ProxySettings& settings) {
  ClientCache& cache = client_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.settings || !same_settings(*cache.settings, settings)) {
    // The new objects are built before the cache is touched, so an exception here leaves the
    // previous entries in place.
    auto proxy = http_client_proxy(settings);
    auto a = std::make_shared<HttpClientConfig>(HttpClientConfig{10, proxy});
    auto b = std::make_shared<HttpClientConfig>(HttpClientConfig{5, proxy});
    cache.settings = settings;
    cache.a = std::move(a);
    cache.b = std::move(b);
  }
  return which == SharedClient::A ? cache.a : cache.b;
}

// Known methods match in any letter case, so "post" becomes "POST". Another valid token such as
// "purge" is returned unchanged, because HTTP methods are case-sensitive.
std::string parse_http_method(const std::optional<std::string>& method) {
  if (!method) return "GET";
  static const char* standard[] = {"GET",   "PUT",   "HEAD",   "POST",    "PATCH",
                                   "TRACE", "QUERY", "DELETE", "OPTIONS", "CONNECT"};
  const std::string upper = ascii_upper(*method);
  for (const char* m : standard)
    if (upper == m) return upper;
  if (is_http_token(*method)) return *method;
  throw RelayFailure(code::kInvalidMethod);
}

std::string parse_http_url(const std::string& text) {
  auto url = parse_web_url(text);
  if (!url) throw RelayFailure(code::kInvalidUrl);
  // The parsed form is returned rather than the caller's text, so that libcurl and the policy
  // check work on the same string.
  return url->href(false);
}

namespace {

// Headers that frame the message or speak for the connection: libcurl sets
// them from the request it sends, so a caller's own (a script's above all)
// could make the server read the body as a second request. Also every
// Proxy-* header: they are for the proxy the program chose.
bool caller_may_not_set(const std::string& lower_name) {
  static const std::set<std::string> framing = {
      "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te", "trailer", "host", "expect"};
  return framing.count(lower_name) > 0 || lower_name.rfind("proxy-", 0) == 0;
}

}  // namespace

// Headers that are malformed or reserved are dropped silently; the request still goes out. Names
// are lowered, so later lookups such as "content-type" need only one spelling. If both "Accept"
// and "accept" are given, the second wins, since upper case sorts first in the input map.
std::map<std::string, std::string> build_header_map(const std::optional<std::map<std::string, std::string>>& headers) {
  std::map<std::string, std::string> map;
  if (!headers) return map;
  for (const auto& [name, value] : *headers) {
    if (!is_http_token(name) || !valid_header_value(value)) continue;
    std::string lower = ascii_lower(name);
    if (caller_may_not_set(lower)) continue;
    map[std::move(lower)] = value;
  }
  return map;
}

// Null means that the field is left out, which differs from an empty string. Numbers and booleans
// take their JSON spelling, so true gives "true"; arrays and objects are refused.
std::optional<std::string> json_value_to_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean() || v.is_number()) return v.dump();
  throw RelayFailure(code::kInvalidBody);
}

// Encodes byte by byte: "a b&é" in UTF-8 becomes "a+b%26%C3%A9". The unsigned loop variable
// matters, because a negative char would index outside the hex table.
std::string form_urlencode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

const char* classify_http_error(int curl_code, const std::string& message) {
  const auto c = static_cast<CURLcode>(curl_code);
  if (c == CURLE_OPERATION_TIMEDOUT) return code::kTimeout;
  if (c == CURLE_URL_MALFORMAT || c == CURLE_UNSUPPORTED_PROTOCOL || c == CURLE_BAD_FUNCTION_ARGUMENT)
    return code::kInvalidRequest;
  if (c == CURLE_TOO_MANY_REDIRECTS) return code::kRedirect;
  if (c == CURLE_PEER_FAILED_VERIFICATION || c == CURLE_SSL_CACERT_BADFILE || c == CURLE_SSL_CERTPROBLEM ||
      c == CURLE_SSL_ISSUER_ERROR || c == CURLE_SSL_CRL_BADFILE || c == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
    return code::kTls;
  // Codes decide first; the text is a fallback for certificate failures reported under a more
  // general code. Lowering it lets "CERT_E_EXPIRED" match as well.
  const std::string lower = ascii_lower(message);
  if (lower.find("certificate") != std::string::npos || lower.find("cert_e_") != std::string::npos) return code::kTls;
  return code::kNetwork;
}

// Absent or 0 gives 15 seconds, and larger values are capped: 45000 becomes 30000. A 0 must not
// pass through, as libcurl would take it as no limit.
long relay_timeout_ms(const std::optional<std::uint64_t>& timeout) {
  if (!timeout || *timeout == 0) return 15000;
  return static_cast<long>(std::min<std::uint64_t>(*timeout, 30000));
}

// Values from 1 to 11999 are used as given; everything else, 0 and 20000 alike, gives 12000.
long probe_timeout_ms(const std::optional<std::uint64_t>& timeout) {
  if (timeout && *timeout >= 1 && *timeout <= 11999) return static_cast<long>(*timeout);
  return 12000;
}

// Checks that need no handle come first, then the transfer is built in the order its parts depend
// on: configuration, policy, body, method, headers, submission. The body step may add a
// Content-Type, so the headers are handed over after it.
void start_http_request(const std::string& url_text, const HttpOptions& options, const ProxySettings& proxy,
                        RelayDone done, const std::function<bool(std::shared_ptr<Transfer>)>& attach,
                        TargetPolicy policy) {
  const std::string method = parse_http_method(options.method);
  const std::string url = parse_http_url(url_text);
  auto client = shared_http_client(SharedClient::A, proxy);
  if (!client) throw RelayFailure(code::kClientUnavailable);
  auto headers = build_header_map(options.headers);
  // libcurl writes the multipart type itself, with the boundary it generated; a caller's value
  // would lack that boundary.
  if (options.form_data) headers.erase("content-type");

  auto transfer = new_transfer(Kind::Request, std::move(done));
  CURL* h = transfer->easy();
  transfer->configure(url, *client, relay_timeout_ms(options.timeout), !options.manual_redirect);
  if (policy == TargetPolicy::PublicOnly) restrict(*transfer, url, *client);
  transfer->want_bytes_ =
      options.response_type && (*options.response_type == "arraybuffer" || *options.response_type == "binary");

  // The body, from the first option present.
  bool has_body = false;
  if (options.form_data) {
    // The transfer owns the form from here on, so the throws below release it through the
    // destructor.
    transfer->mime_ = curl_mime_init(h);
    for (const auto& [name, value] : options.form_data->items()) {
      if (value.is_object()) throw RelayFailure(code::kInvalidBody);
      // An array is raw content, one number per byte: [72, 105] sends "Hi". Each element must be
      // an integer from 0 to 255.
      if (value.is_array()) {
        std::string bytes;
        for (const auto& b : value) {
          if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            throw RelayFailure(code::kInvalidBody);
          bytes.push_back(static_cast<char>(b.get<std::int64_t>()));
        }
        curl_mimepart* part = curl_mime_addpart(transfer->mime_);
        curl_mime_name(part, name.c_str());
        // libcurl copies both name and data into the part, so the local buffer may go out of
        // scope.
        curl_mime_data(part, bytes.data(), bytes.size());
        continue;
      }
      auto text = json_value_to_text(value);
      if (!text) continue;
      curl_mimepart* part = curl_mime_addpart(transfer->mime_);
      curl_mime_name(part, name.c_str());
      curl_mime_data(part, text->data(), text->size());
    }
    has_body = true;
  } else if (options.form) {
    std::string encoded;
    for (const auto& [name, value] : options.form->items()) {
      auto text = json_value_to_text(value);
      if (!text) continue;
      // The separator depends on the text so far, not on the position, because null fields are
      // skipped: {"a":null,"b":1,"c":"x y"} gives "b=1&c=x+y".
      if (!encoded.empty()) encoded.push_back('&');
      encoded += form_urlencode(name) + "=" + form_urlencode(*text);
    }
    transfer->post_data_ = std::move(encoded);
    if (!headers.count("content-type")) headers["content-type"] = "application/x-www-form-urlencoded";
    has_body = true;
  } else if (options.binary) {
    transfer->post_data_.assign(options.binary->begin(), options.binary->end());
    has_body = true;
  } else if (options.body) {
    if (options.body->is_string()) {
      // A string goes out as it is, with no Content-Type added for it.
      transfer->post_data_ = options.body->get<std::string>();
    } else {
      // Invalid UTF-8 inside a string is replaced, where the default handler would throw.
      transfer->post_data_ = options.body->dump(-1, ' ', false, Json::error_handler_t::replace);
      if (!headers.count("content-type")) headers["content-type"] = "application/json";
    }
    has_body = true;
  }

  // The method, with the body attached where there is one. POST goes through
  // libcurl's own POST so that redirects change it the way browsers do.
  if (method == "HEAD") {
    transfer->head_method_ = true;
    // HEAD goes out without a body, even when an option supplied one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (!has_body) {
    if (method == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    else if (method == "POST") {
      // An explicit empty body; a POST without one would make libcurl ask its read callback for
      // data.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  } else {
    if (transfer->mime_) {
      curl_easy_setopt(h, CURLOPT_MIMEPOST, transfer->mime_);
    } else {
      // The size is given because the body may contain zero bytes, at which libcurl would
      // otherwise stop measuring.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->post_data_.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer->post_data_.data());
    }
    // Attaching a body selects POST, and this replaces only the method word, so a PUT or even a
    // GET keeps its body.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // The caller's own Accept-Encoding may bring a compressed answer: for a
  // text answer, let libcurl decode it (the caller's header is sent as it
  // is; libcurl adds none of its own then), so that the charset decoding and
  // the size cap see the real text.
  if (!transfer->want_bytes_ && headers.count("accept-encoding")) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // A multipart form keeps the Content-Type libcurl makes for it; for other requests the default
  // label is suppressed.
  transfer->set_headers(headers, !transfer->mime_);

  // The caller receives the transfer before it is submitted, so it can register it for
  // cancellation first. A false answer stops the request here.
  if (attach && !attach(transfer)) throw RelayFailure(code::kCancelled);
  if (!CurlMultiDriver::shared().submit(transfer)) throw RelayFailure(code::kClientUnavailable);
}

void start_media_probe(const std::string& url_text, const std::optional<std::map<std::string, std::string>>& headers,
                       const std::optional<std::uint64_t>& timeout, const ProxySettings& proxy, RelayDone done,
                       TargetPolicy policy) {
  const std::string url = parse_http_url(url_text);
  auto map = build_header_map(headers);
  // Set after the caller's headers are copied, so it replaces any range of theirs. It asks for the
  // first 2048 bytes, which limits what a server that honours ranges sends before end_of_head
  // stops the transfer.
  map["range"] = "bytes=0-2047";
  auto client = shared_http_client(SharedClient::B, proxy);
  if (!client) throw RelayFailure(code::kClientUnavailable);
  auto transfer = new_transfer(Kind::Probe, std::move(done));
  // Redirects are followed by default here, so the probe describes the final answer and not the
  // hops before it.
  transfer->configure(url, *client, probe_timeout_ms(timeout));
  if (policy == TargetPolicy::PublicOnly) restrict(*transfer, url, *client);
  curl_easy_setopt(transfer->easy(), CURLOPT_HTTPGET, 1L);
  transfer->set_headers(map);
  if (!CurlMultiDriver::shared().submit(transfer)) throw RelayFailure(code::kClientUnavailable);
}

}  // namespace qirvo::http
