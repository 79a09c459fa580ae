#pragma once
// The per-user key that protects the password settings.
//
// The key is 32 random bytes kept in the Secret Service (the user's keyring,
// asked with a short time-out) or, when none answers, in a 0600 key file in
// the program's private local data folder. The key file sits apart from the
// roaming settings folder so that a copy of app-config.json never carries
// the key that opens it.
//
// Setting QIRVO_SECRET_KEY_STORE=file skips the Secret Service altogether;
// tests and CI use it so that they never touch the user's keyring.
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace qirvo {

using SecretKey = std::array<unsigned char, 32>;

// The key new values are sealed with: the Secret Service key when one is
// reachable, else the key file's key (created on first use). nullopt when
// neither can be had.
std::optional<SecretKey> secret_key_for_sealing();

// Every key an existing value may have been sealed with, the sealing key
// first. Creates nothing.
std::vector<SecretKey> secret_keys_for_opening();

// Where the key file lives (or would live); nullopt when the local data
// folder cannot be named.
std::optional<std::filesystem::path> secret_key_file_path();

// The Secret Service backend: the stored key, created there when missing.
// nullopt when no Secret Service answers in time or it refuses. Called once
// per process by secret_key.cpp.
std::optional<SecretKey> secret_service_key();

}  // namespace qirvo
