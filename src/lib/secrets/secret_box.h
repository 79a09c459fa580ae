#pragma once
// Protection of the password settings inside app-config.json. A protected
// value stays a JSON text of the form "qirvo-secret:v1:<base64>", where the
// base64 holds a libsodium secretbox (nonce followed by the sealed bytes)
// under the per-user key of secret_key.h. No key is ever built into the
// program.
#include <optional>
#include <string>
#include <string_view>

namespace qirvo {

inline constexpr std::string_view kProtectedSecretPrefix = "qirvo-secret:v1:";

bool is_protected_secret(std::string_view stored);

// The protected form of `plain`; nullopt when no per-user key can be had.
std::optional<std::string> protect_secret(std::string_view plain);

// The plain text of a protected value; nullopt when it is not in the
// protected form or no available key opens it (for example a value written
// under another user account or with a key that has since been lost).
std::optional<std::string> unprotect_secret(std::string_view stored);

}  // namespace qirvo
