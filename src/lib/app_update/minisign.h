#pragma once
// Verification of minisign signatures with libsodium, for release packages.
//
// Only the hashed form is accepted (algorithm "ED": Ed25519 over the
// BLAKE2b-512 digest of the file). The legacy form ("Ed", the whole file
// signed directly), other algorithms, wrong lengths and signature files with
// missing or extra lines are refused.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qirvo {

struct SignatureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key as its base64 line or as the whole key file (an "untrusted
// comment:" line, then the base64 line). Throws SignatureError.
MinisignPublicKey parse_minisign_public_key(std::string_view text);

// Checks `signature_file` (the four lines of a .minisig file, LF or CRLF,
// the last line break optional) over `data` with `key`: the key ids match,
// the signature is good and the global signature covers the signature and
// the trusted comment. Answers the trusted comment (the text after
// "trusted comment: "). Throws SignatureError naming what failed.
std::string verify_minisign(const MinisignPublicKey& key, std::string_view signature_file, std::string_view data);

// The value of the "file:" field of a trusted comment in minisign's default
// form ("timestamp:…\tfile:<name>\thashed"); empty when there is none.
std::string trusted_comment_file(std::string_view trusted_comment);

}  // namespace qirvo
