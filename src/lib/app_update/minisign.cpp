/*
 * Checks data against a detached Ed25519 signature, reading key and signature from minisign's text
 * form. Both texts go through split_lines() and base64_exact(), which fix the decoded lengths, so
 * the byte offsets used afterwards are in range. verify_minisign() then checks two signatures with
 * the same key: one over the digest of the data, one over the first signature plus the trusted
 * comment. Failures are thrown as SignatureError.
 */
#include "app_update/minisign.h"

#include <sodium.h>

#include <vector>

namespace qirvo {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::uint8_t> base64_exact(std::string_view text, size_t length, const char* what) {
  std::vector<std::uint8_t> out(length + 1);
  size_t written = 0;
  // Given `end`, the decoder stops at the first foreign character without failing, so trailing
  // text shows only when `end` is compared with the end of the input.
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || written != length)
    throw SignatureError(std::string("malformed ") + what);
  out.resize(length);
  return out;
}

// The lines of a text, each without its LF or CRLF; a final line break does
// not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. An empty line in the middle is kept and
  // counts towards the number of lines the callers test.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  return lines;
}

void ensure_sodium() {
  // sodium_init() answers 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) throw SignatureError("libsodium is unavailable");
}

}  // namespace

MinisignPublicKey parse_minisign_public_key(std::string_view text) {
  ensure_sodium();
  auto lines = split_lines(text);
  std::string_view line;
  if (lines.size() == 1) line = lines[0];
  else if (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted) line = lines[1];
  else throw SignatureError("malformed public key");
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
  auto bytes = base64_exact(line, 42, "public key");
  if (bytes[0] != 'E' || bytes[1] != 'd') throw SignatureError("unsupported public key algorithm");
  MinisignPublicKey key;
  std::copy(bytes.begin() + 2, bytes.begin() + 10, key.key_id.begin());
  std::copy(bytes.begin() + 10, bytes.end(), key.key.begin());
  return key;
}

std::string verify_minisign(const MinisignPublicKey& key, std::string_view signature_file, std::string_view data) {
  ensure_sodium();
  auto lines = split_lines(signature_file);
  if (lines.size() != 4) throw SignatureError("the signature file must have exactly four lines");
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    throw SignatureError("malformed signature: untrusted comment");
  if (lines[2].substr(0, kTrusted.size()) != kTrusted) throw SignatureError("malformed signature: trusted comment");
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature itself, which
  // therefore starts at offset 10.
  auto signature = base64_exact(lines[1], 74, "signature");
  auto global = base64_exact(lines[3], 64, "global signature");
  if (signature[0] == 'E' && signature[1] == 'd') throw SignatureError("legacy (unhashed) signatures are not accepted");
  if (signature[0] != 'E' || signature[1] != 'D') throw SignatureError("unsupported signature algorithm");
  // Comparing the ids only gives a clearer error for a wrong key; the signature checks below
  // decide.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature.begin() + 2))
    throw SignatureError("the signature was made with another key");

  // 64 bytes, the full BLAKE2b-512 length. The signature is over exactly these bytes, so a shorter
  // digest would not verify.
  std::uint8_t digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                     0);
  const std::uint8_t* sig = signature.data() + 10;
  if (crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data()) != 0)
    throw SignatureError("signature verification failed");

  // The comment counts without its prefix and line ending, right after the 64 signature bytes: the
  // comment "file:a" makes 70 covered bytes. It is returned only after this check, since the first
  // signature does not cover it.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  std::vector<std::uint8_t> covered(sig, sig + 64);
  covered.insert(covered.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global.data(), covered.data(), covered.size(), key.key.data()) != 0)
    throw SignatureError("global signature verification failed");
  return std::string(comment);
}

std::string trusted_comment_file(std::string_view trusted_comment) {
  // Fields are separated by tabs and the first "file:" field wins: "timestamp:1", "file:a.tar.gz"
  // and "hashed" give "a.tar.gz".
  while (!trusted_comment.empty()) {
    auto tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    if (field.substr(0, 5) == "file:") return std::string(field.substr(5));
    trusted_comment = tab == std::string_view::npos ? std::string_view{} : trusted_comment.substr(tab + 1);
  }
  return {};
}

}  // namespace qirvo
