#include "forwarder/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

#include "core/text_bytes.h"

namespace qirvo::forwarder {
namespace {

// The body goes out in pieces of this size through one buffer. Not sendfile:
// it cannot be told MSG_NOSIGNAL, and a client that went away would raise
// SIGPIPE in the whole process.
constexpr std::size_t kPieceBytes = 64 * 1024;

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Owns the descriptor of the file being served.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

RangeAnswer resolve_byte_range(std::string_view header, std::uint64_t size) {
  header = trim_ascii_whitespace(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || ascii_lower(header.substr(0, kUnit.size())) != kUnit) return WholeFile{};
  std::string_view spec = trim_ascii_whitespace(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return WholeFile{};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return WholeFile{};
  const std::string_view first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);

  if (first_text.empty()) {  // -n: the last n bytes
    auto suffix = parse_decimal(last_text);
    if (!suffix) return WholeFile{};
    if (*suffix == 0 || size == 0) return Unsatisfiable{};
    return ByteSpan{*suffix >= size ? 0 : size - *suffix, size - 1};
  }
  auto first = parse_decimal(first_text);
  if (!first) return WholeFile{};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto asked = parse_decimal(last_text);
    if (!asked || *asked < *first) return WholeFile{};
    if (*asked < last) last = *asked;
  }
  if (*first >= size) return Unsatisfiable{};
  return ByteSpan{*first, last};
}

const char* local_media_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = ascii_lower(path.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"mp3", "audio/mpeg"}, {"flac", "audio/flac"}, {"m4a", "audio/mp4"},      {"mp4", "audio/mp4"},
      {"m4s", "audio/mp4"},  {"aac", "audio/aac"},   {"ogg", "audio/ogg"},      {"oga", "audio/ogg"},
      {"opus", "audio/ogg"}, {"wav", "audio/wav"},   {"wma", "audio/x-ms-wma"},
  };
  for (const auto& [name, type] : kTypes)
    if (ext == name) return type;
  return "application/octet-stream";
}

void serve_local_file(ClientConnection& client, const IncomingRequest& request, const std::string& path) {
  // A NUL would end the name early and open a different file.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    send_forwarder_error(client, 400, "file must be an absolute path");
    return;
  }
  // Non-blocking open: a FIFO or device named here must not hold the thread;
  // it is refused below as not a regular file.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  struct stat info {};
  if (file.fd < 0) {
    if (errno == EACCES || errno == EPERM) send_forwarder_error(client, 403, "file not readable");
    else send_forwarder_error(client, 404, "file not found");
    return;
  }
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    send_forwarder_error(client, 404, "file not found");
    return;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);

  const std::string* range_header = request.header("range");
  const RangeAnswer range = range_header ? resolve_byte_range(*range_header, size) : RangeAnswer{WholeFile{}};
  if (std::holds_alternative<Unsatisfiable>(range)) {
    const std::string content_range = "Content-Range: bytes */" + std::to_string(size);
    send_forwarder_error(client, 416, "range not satisfiable", content_range.c_str());
    return;
  }
  const auto* span = std::get_if<ByteSpan>(&range);
  const std::uint64_t first = span ? span->first : 0;
  const std::uint64_t length = span ? span->last - span->first + 1 : size;
  const int status = span ? 206 : 200;

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  head += cors_header_lines();
  head += std::string("Content-Type: ") + local_media_type(path) + "\r\n";
  head += "Accept-Ranges: bytes\r\n";
  if (span)
    head += "Content-Range: bytes " + std::to_string(span->first) + "-" + std::to_string(span->last) + "/" +
            std::to_string(size) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  if (!client.send_all(head) || client.head_only()) return;

  std::vector<char> buffer(kPieceBytes);
  std::uint64_t offset = first, left = length;
  while (left > 0) {
    if (client.peer_gone()) return;
    const std::size_t want = left < kPieceBytes ? static_cast<std::size_t>(left) : kPieceBytes;
    const ssize_t got = ::pread(file.fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A read error, or a file cut short since fstat: the connection closes
    // with the body incomplete, which the reader sees as a failed transfer.
    if (got <= 0) return;
    if (!client.send_all(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return;
    offset += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
}

}  // namespace qirvo::forwarder
