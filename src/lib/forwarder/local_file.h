#pragma once
// The forwarder's local-file route: a request carrying the token and a `file`
// key (an absolute path) in place of `url` is answered from that file, with
// byte ranges, so the audio element reads local songs as it reads any http
// source (its true length, seeking anywhere, resuming after a pause).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "forwarder/forwarder_connection.h"

namespace qirvo::forwarder {

// What a Range header asks of a file of `size` bytes.
struct WholeFile {};  // no usable single `bytes=` range: 200
struct ByteSpan {     // 206; `last` inclusive and inside the file
  std::uint64_t first = 0, last = 0;
  bool operator==(const ByteSpan&) const = default;
};
struct Unsatisfiable {};  // 416 with "bytes */<size>"
using RangeAnswer = std::variant<WholeFile, ByteSpan, Unsatisfiable>;

// Reads one range of the forms a-b, a- and -n. A malformed header or a list
// of several ranges is ignored (the whole file is sent), as HTTP allows.
RangeAnswer resolve_byte_range(std::string_view header, std::uint64_t size);

// The Content-Type of a song by its extension, application/octet-stream when
// unknown.
const char* local_media_type(std::string_view path);

// Answers the request from the file at `path`: regular files only (404 when
// missing or anything else), the body sent in bounded pieces.
void serve_local_file(ClientConnection& client, const IncomingRequest& request, const std::string& path);

}  // namespace qirvo::forwarder
