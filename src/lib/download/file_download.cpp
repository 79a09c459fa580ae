/*
 * Downloads one URL to a file with libcurl and can continue a partial file left by an earlier run.
 * run_download takes the offset from the file's size and the validator from its extended
 * attributes, then makes an Attempt; an answer that does not continue those bytes leads to a
 * second one from zero. Within an Attempt the header callbacks must judge the answer and open the
 * file before body bytes are accepted. A callback stops the transfer by returning false, leaving
 * the reason in failure_ or outcome_ for finish to turn into a result or a DownloadFailure.
 */
#include "download/file_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text_bytes.h"
#include "http/easy_handle.h"
#include "http/http_relay.h"

namespace qirvo::download {

namespace {

using Clock = std::chrono::steady_clock;

// Where the partial file keeps what its bytes came from.
constexpr const char* kTotalAttr = "user.qirvo.download-total";
constexpr const char* kValidatorAttr = "user.qirvo.download-validator";
// Body bytes gather up to 1 MiB before each write, so count_ can run ahead of the file's size
// until the next flush.
constexpr std::size_t kWriteBuffer = 1 << 20;

std::string system_error(int code) { return std::strerror(code); }

// "bytes first-last/total", "bytes first-last/*" or "bytes */total".
struct ContentRange {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view v) {
  v = trim_ascii_whitespace(v);
  if (v.substr(0, 6) != "bytes ") return std::nullopt;
  v.remove_prefix(6);
  const auto slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange range;
  const std::string_view span = trim_ascii_whitespace(v.substr(0, slash));
  const std::string_view total = trim_ascii_whitespace(v.substr(slash + 1));
  if (total != "*") {
    range.total = parse_decimal_u64(total);
    if (!range.total) return std::nullopt;
  }
  if (span != "*") {
    const auto dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    range.first = parse_decimal_u64(trim_ascii_whitespace(span.substr(0, dash)));
    if (!range.first || !parse_decimal_u64(trim_ascii_whitespace(span.substr(dash + 1)))) return std::nullopt;
  }
  return range;
}

// --- the record kept on the partial file --------------------------------------

struct PartialRecord {
  std::optional<std::uint64_t> total;
  std::optional<std::string> validator;
};

// A value longer than the buffer makes the call fail, so it reads as absent, just like a missing
// attribute.
std::optional<std::string> read_attr(int fd, const char* name) {
  char buf[512];
  const ssize_t n = ::fgetxattr(fd, name, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

PartialRecord read_record(const std::filesystem::path& path) {
  PartialRecord record;
  // With O_NOFOLLOW a symbolic link at the path cannot be opened; the record stays empty, and
  // without a validator nothing is resumed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return record;
  if (auto t = read_attr(fd, kTotalAttr)) record.total = parse_decimal_u64(trim_ascii_whitespace(*t));
  record.validator = read_attr(fd, kValidatorAttr);
  ::close(fd);
  return record;
}

// Whether the record can guard a resume: a validator that can travel in an
// If-Range header.
bool has_validator(const PartialRecord& record) {
  return record.validator && !record.validator->empty() && is_visible_ascii_or_tab(*record.validator);
}

// A file system without user attributes keeps no record, so a partial file
// there is never resumed.
void write_attr(int fd, const char* name, const std::optional<std::string>& value) {
  // Without a value the old attribute is removed, lest a refilled file keep the validator of its
  // former contents.
  if (value) ::fsetxattr(fd, name, value->data(), value->size(), 0);
  else ::fremovexattr(fd, name);
}

// --- one request ----------------------------------------------------------------

enum class Outcome { Done, Complete, Restart };

// One request and its answer, meant for a single run. It ends as Done (a body was written),
// Complete (the file already held everything) or Restart (the bytes at hand cannot be continued).
// The request, sinks and limits are held by reference and must outlive it; the record is copied.
class Attempt {
 public:
  Attempt(const DownloadRequest& request, std::uint64_t offset, const PartialRecord& record,
          const ProgressSink& progress, const TargetCheck& check_target, const Limits& limits)
      : request_(request),
        offset_(offset),
        record_(record),
        progress_(progress),
        check_target_(check_target),
        limits_(limits),
        multi_(curl_multi_init()) {}

  ~Attempt() {
    // libcurl wants the easy handle taken out of the multi handle before the latter is cleaned up.
    if (multi_ && easy_.easy() && added_) curl_multi_remove_handle(multi_, easy_.easy());
    if (multi_) curl_multi_cleanup(multi_);
    if (fd_ >= 0) ::close(fd_);
  }

  Outcome run(const std::optional<HttpClientProxy>& proxy, const std::atomic<bool>& cancel) {
    if (!easy_.easy() || !multi_) throw DownloadFailure("failed to initialise the HTTP client");
    configure(proxy);
    // A public-only download: every hop is held to the policy.
    if (request_.public_only && !easy_.restrict_to_public_targets(request_.url, proxy))
      throw DownloadFailure(kNotPublic);
    if (curl_multi_add_handle(multi_, easy_.easy()) != CURLM_OK)
      throw DownloadFailure("failed to start the HTTP client");
    added_ = true;
    last_activity_ = Clock::now();
    for (;;) {
      if (cancel.load()) {
        // Puts the buffered bytes on disk, so that a later run can resume after them.
        flush_quietly();
        throw DownloadFailure(kCancelled);
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
        if (msg->msg == CURLMSG_DONE) return finish(msg->data.result);
      // Header lines and body pieces both reset this clock. It starts before the connection is
      // made, so a slow connect counts as silence too.
      if (Clock::now() - last_activity_ >= limits_.stall) {
        flush_quietly();
        throw DownloadFailure(std::string(kStalledPrefix) + " no data received for " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.stall).count()) +
                              " s");
      }
      // Waits for socket activity, but no longer than one turn, so the cancel and stall checks
      // above also run when nothing arrives.
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(limits_.turn.count()), nullptr);
    }
  }

  DownloadFileResult result() const { return {content_type_, count_, total_}; }

 private:
  void configure(const std::optional<HttpClientProxy>& proxy) {
    http::TransferLimits limits;
    limits.follow_redirects = 10;
    limits.connect = limits_.connect_timeout;
    easy_.configure(request_.url, proxy, limits);
    CURL* h = easy_.easy();
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    easy_.read_head<&Attempt::header_line>(this);
    easy_.read_body<&Attempt::body_piece>(this);

    // The range headers are this download's own; a caller's are dropped.
    auto headers = http::build_header_map(request_.headers);
    headers.erase("range");
    headers.erase("if-range");
    for (const auto& [name, value] : headers) easy_.add_header(name, value);
    if (offset_ > 0) {  // only with a validator (see run_download)
      // If-Range asks for the range only while the validator still matches. Otherwise the server
      // sends the whole file with a 200, which end_of_head then writes from the start.
      easy_.add_header("Range: bytes=" + std::to_string(offset_) + "-");
      easy_.add_header("If-Range: " + *record_.validator);
    }
    easy_.send_headers();
  }

  bool body_piece(const char* data, std::size_t n) {
    last_activity_ = Clock::now();
    // Until open_target has succeeded there is no file to take the bytes.
    if (!writing_) return false;
    buffer_.append(data, n);
    if (buffer_.size() >= kWriteBuffer && !flush()) return false;
    count_ += n;
    maybe_report();
    return true;
  }

  bool header_line(std::string_view text) {
    last_activity_ = Clock::now();
    const http::HeadLine line = http::read_head_line(text);
    if (line.kind == http::HeadLine::Kind::Status) {
      // A status line opens a new answer, be it interim, redirect or final. Dropping the earlier
      // headers keeps a redirect's Content-Length, for one, from passing for the file's.
      status_ = line.status;
      head_.clear();
      return true;
    }
    if (line.kind == http::HeadLine::Kind::End) return end_of_head();
    if (line.kind == http::HeadLine::Kind::Field && !head_.count(line.name)) head_[line.name] = std::string(line.value);
    return true;
  }

  std::optional<std::string> head(const char* name) const {
    auto it = head_.find(name);
    return it == head_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  // Decides what the final answer means; false stops the transfer.
  bool end_of_head() {
    if (status_ < 200) return true;  // an interim answer
    if (http::is_redirect_status(status_) && head("location")) {
      // libcurl follows it (or fails at the limit); through a proxy, after
      // the policy has judged the next hop's name.
      return easy_.redirect_allowed(*head("location"));
    }

    const auto range = head("content-range") ? parse_content_range(*head("content-range")) : std::nullopt;
    if (status_ == 416 && offset_ > 0) {
      // The server says the file has N bytes: when that is what is here,
      // the download was complete already.
      const bool whole =
          range && range->total && *range->total == offset_ && (!record_.total || *record_.total == offset_);
      outcome_ = whole ? Outcome::Complete : Outcome::Restart;
      if (whole) {
        count_ = offset_;
        total_ = offset_;
        content_type_ = content_type();
      }
      return false;
    }
    // A redirect status without a Location header ends here too, as does a 416 to a request that
    // sent no range.
    if (status_ < 200 || status_ > 299) return fail("HTTP " + std::to_string(status_));

    const auto length = head("content-length") ? parse_decimal_u64(*head("content-length")) : std::nullopt;
    bool append = false;
    if (status_ == 206) {
      if (!range || !range->first) return fail("HTTP 206 without a usable Content-Range");
      if (offset_ > 0) {
        // A total in the answer must equal the recorded one, if there is one; an answer with "*"
        // fits only a record without a total.
        const bool same_total = range->total ? (!record_.total || *range->total == *record_.total) : !record_.total;
        if (*range->first != offset_ || !same_total) {
          outcome_ = Outcome::Restart;
          return false;
        }
        append = true;
      } else if (*range->first != 0) {
        return fail("HTTP 206 without a usable Content-Range");
      }
      // When the range gives no total, it is worked out from the piece: first 300 and
      // Content-Length 700 make 1000.
      total_ =
          range->total ? range->total : (length ? std::optional<std::uint64_t>(*length + *range->first) : std::nullopt);
    } else {
      total_ = length;
    }
    // A continued file starts at the bytes already present, so progress covers the whole file. Any
    // 2xx other than 206 is taken as the full body, even if a range was asked for, and counts from
    // 0.
    count_ = append ? offset_ : 0;
    content_type_ = content_type();
    return open_target(append);
  }

  std::optional<std::string> content_type() const {
    auto v = head("content-type");
    if (!v || !is_visible_ascii_or_tab(*v)) return std::nullopt;
    return v;
  }

  // Reached only once the answer has been accepted, so an HTTP error or a refused range leaves an
  // existing partial file untouched. A refusal thrown by check_target_ is caught and recorded here
  // instead of passing up through libcurl, which is calling.
  bool open_target(bool append) {
    const auto& path = request_.path;
    try {
      check_target_(path);
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) return fail("Failed to create download directory: " + ec.message());
      check_target_(path);  // again, now that every folder on the way exists
    } catch (const DownloadFailure& refused) {
      return fail(refused.what());
    }
    // O_APPEND continues after the bytes present, while O_TRUNC discards them. O_NOFOLLOW makes
    // the open fail if the last component is a symbolic link.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd_ < 0) return fail(system_error(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(system_error(errno));
    if (!S_ISREG(st.st_mode)) return fail("the download target is not a regular file");
    // The record is written before any body byte, so a transfer cut short later already has it. A
    // continued file keeps the record it came with.
    if (!append) {
      std::optional<std::string> validator = head("etag");
      if (validator && validator->substr(0, 2) == "W/") validator.reset();  // If-Range takes strong ones only
      if (!validator) validator = head("last-modified");
      write_attr(fd_, kTotalAttr, total_ ? std::optional<std::string>(std::to_string(*total_)) : std::nullopt);
      write_attr(fd_, kValidatorAttr, validator);
    }
    writing_ = true;
    last_report_ = Clock::now();
    // Starts at the resumed offset, so bytes from an earlier run do not inflate the first speed
    // figure.
    last_report_count_ = count_;
    if (progress_) progress_({count_, total_, 0});
    return true;
  }

  // Speed covers only the time since the previous report: 3,000,000 bytes in 1.5 s give 2,000,000
  // per second. Only body_piece calls this, so nothing is reported while no data arrives, and the
  // final count comes from result().
  void maybe_report() {
    const auto now = Clock::now();
    if (now - last_report_ < limits_.report_interval) return;
    const double seconds = std::chrono::duration<double>(now - last_report_).count();
    const double bytes = count_ > last_report_count_ ? static_cast<double>(count_ - last_report_count_) : 0.0;
    last_report_ = now;
    last_report_count_ = count_;
    if (progress_) progress_({count_, total_, seconds > 0 ? bytes / seconds : 0});
  }

  bool fail(std::string text) {
    failure_ = std::move(text);
    return false;
  }

  bool flush() {
    std::string_view rest = buffer_;
    // write may take fewer bytes than offered, so the loop goes on with the rest; a call
    // interrupted by a signal is repeated.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure_ = system_error(errno);
        return false;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    buffer_.clear();
    return true;
  }

  // For paths that are about to throw: the result of flush is ignored because each caller raises
  // its own failure next. Without an open file there is nothing to do.
  void flush_quietly() {
    if (fd_ >= 0) flush();
  }

  // The order of the tests matters. When a callback stops the transfer, libcurl reports just a
  // general error, so the reasons the callbacks left are looked at before `result`.
  Outcome finish(CURLcode result) {
    if (easy_.target_refused()) {
      flush_quietly();
      throw DownloadFailure(kNotPublic);
    }
    if (failure_) {
      flush_quietly();
      throw DownloadFailure(*failure_);
    }
    if (outcome_ == Outcome::Complete || outcome_ == Outcome::Restart) return *outcome_;
    // A body cut short is judged by the completeness test below.
    if (result != CURLE_OK && !(result == CURLE_PARTIAL_FILE && writing_)) {
      flush_quietly();
      throw DownloadFailure(easy_.error_text(result));
    }
    if (!writing_) throw DownloadFailure("the server sent no answer");
    // Writes the remainder that never filled the buffer. It comes before the length test so that
    // an incomplete download still keeps all it received.
    if (!flush()) throw DownloadFailure(*failure_);
    // With 900 of 1000 bytes this throws "incomplete: 900/1000". When no total is known, the end
    // of the transfer is taken as the end of the file.
    if (total_ && count_ < *total_)
      throw DownloadFailure("incomplete: " + std::to_string(count_) + "/" + std::to_string(*total_));
    return Outcome::Done;
  }

  const DownloadRequest& request_;
  const std::uint64_t offset_;
  const PartialRecord record_;
  const ProgressSink& progress_;
  const TargetCheck& check_target_;
  const Limits& limits_;
  http::EasyHandle easy_;
  CURLM* multi_;
  bool added_ = false;

  long status_ = 0;
  std::map<std::string, std::string> head_;  // the final answer's first value of each header
  // Set only where end_of_head stops the transfer on purpose; a normal body leaves it empty.
  std::optional<Outcome> outcome_;
  std::optional<std::string> failure_;

  int fd_ = -1;
  bool writing_ = false;
  std::string buffer_;
  // Position in the whole file: resumed bytes plus those received, including what still sits in
  // buffer_.
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> total_;
  std::optional<std::string> content_type_;
  Clock::time_point last_activity_;
  Clock::time_point last_report_;
  std::uint64_t last_report_count_ = 0;
};

// The size of the partial file is the offset to go on from. Using lstat means a symbolic link is
// not followed; a link, a missing file or anything but a regular file gives 0, a fresh start.
std::uint64_t resume_offset(const DownloadRequest& request) {
  if (!request.resume) return 0;
  struct stat st {};
  if (::lstat(request.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

// Blocks the calling thread until the download ends and reports failure by throwing
// DownloadFailure. There are at most two rounds, since a restart needs an offset above 0 and sets
// it to 0.
DownloadFileResult run_download(const DownloadRequest& request, const std::optional<HttpClientProxy>& proxy,
                                const std::atomic<bool>& cancel, const ProgressSink& progress,
                                const TargetCheck& check_target, const Limits& limits) {
  std::uint64_t offset = resume_offset(request);
  const PartialRecord record = offset > 0 ? read_record(request.path) : PartialRecord{};
  // Without a validator the server cannot tell whether the file changed since
  // these bytes came: a range of a different file of the same length would
  // be appended unnoticed. Such a partial file is fetched again whole.
  if (!has_validator(record)) offset = 0;
  for (;;) {
    // Each round gets a new Attempt, so the status, headers and outcome of a rejected answer
    // cannot leak into the next.
    Attempt attempt(request, offset, record, progress, check_target, limits);
    const Outcome outcome = attempt.run(proxy, cancel);
    // A partial answer that does not continue these bytes: fetch it whole
    // (the file is truncated when that answer arrives).
    if (outcome == Outcome::Restart && offset > 0) {
      offset = 0;
      continue;
    }
    if (outcome == Outcome::Restart) throw DownloadFailure("the server refused the range");
    return attempt.result();
  }
}

}  // namespace qirvo::download
