/*
 * Seals text with libsodium's secretbox and opens it again, storing prefix plus base64.
 * protect_secret builds nonce, tag and ciphertext in one buffer; unprotect_secret takes that
 * layout apart and tries the available keys in turn.
 */
#include "secrets/secret_box.h"

#include <sodium.h>

#include <vector>

#include "secrets/secret_key.h"

namespace qirvo {

bool is_protected_secret(std::string_view stored) { return stored.starts_with(kProtectedSecretPrefix); }

std::optional<std::string> protect_secret(std::string_view plain) {
  if (sodium_init() < 0) return std::nullopt;
  auto key = secret_key_for_sealing();
  if (!key) return std::nullopt;
  // 24 bytes of nonce, 16 of tag, then the text: 8 characters of ASCII make 48 bytes, or 64 in
  // base64.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  // The nonce must be new for each value, as repeating one under the same key would expose the
  // texts; it need not be secret and is stored in front.
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), sealed.data(), key->data());
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes the closing zero byte, which is dropped here.
  text.resize(std::char_traits<char>::length(text.c_str()));
  return std::string(kProtectedSecretPrefix) + text;
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
  if (!is_protected_secret(stored) || sodium_init() < 0) return std::nullopt;
  std::string_view encoded = stored.substr(kProtectedSecretPrefix.size());
  std::vector<unsigned char> sealed(encoded.size());
  size_t sealed_len = 0;
  if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr, &sealed_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Keeps the subtractions below from wrapping around; exactly 40 bytes is a sealed empty text.
  if (sealed_len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const unsigned char* nonce = sealed.data();
  const unsigned char* box = sealed.data() + crypto_secretbox_NONCEBYTES;
  size_t box_len = sealed_len - crypto_secretbox_NONCEBYTES;
  std::string plain(box_len - crypto_secretbox_MACBYTES, '\0');
  // A wrong key or altered bytes fail the tag check instead of yielding garbage, so moving on to
  // the next key is sound.
  for (const auto& key : secret_keys_for_opening()) {
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, box_len, nonce, key.data()) ==
        0)
      return plain;
  }
  return std::nullopt;
}

}  // namespace qirvo
