#include "secrets/secret_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "core/dev_log.h"
#include "core/durable_file.h"
#include "core/known_folders.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

bool key_file_forced() {
  const char* v = std::getenv("QIRVO_SECRET_KEY_STORE");
  return v && std::string_view(v) == "file";
}

std::mutex& key_mutex() {
  static std::mutex m;
  return m;
}

// Asked at most once per process: a keyring that did not answer in time is
// not asked again, so a settings read never waits for it twice.
const std::optional<SecretKey>& service_key_once() {
  static std::once_flag once;
  static std::optional<SecretKey> key;
  std::call_once(once, [] {
    if (sodium_init() < 0) return;
    key = secret_service_key();
  });
  return key;
}

// Key file contents by path; the folder may change between calls in tests.
std::map<fs::path, SecretKey>& file_key_cache() {
  static std::map<fs::path, SecretKey> cache;
  return cache;
}

std::optional<SecretKey> read_key_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  SecretKey key{};
  unsigned char extra = 0;
  ssize_t n = ::read(fd, key.data(), key.size());
  ssize_t more = ::read(fd, &extra, 1);
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size()) || more != 0) {
    dev_warn("[secrets]", "key file has the wrong size; protected settings cannot be opened");
    return std::nullopt;
  }
  return key;
}

std::optional<SecretKey> file_key(bool create) {
  auto path = secret_key_file_path();
  if (!path) return std::nullopt;
  std::lock_guard lock(key_mutex());
  auto& cache = file_key_cache();
  if (auto it = cache.find(*path); it != cache.end()) {
    // A key file deleted while the program runs must not keep sealing new
    // values with a key that the next start will not have.
    std::error_code ec;
    if (!create || fs::exists(*path, ec)) return it->second;
    cache.erase(it);
  }
  if (auto key = read_key_file(*path)) {
    cache.emplace(*path, *key);
    return key;
  }
  std::error_code ec;
  if (!create || fs::exists(*path, ec)) return std::nullopt;  // never replace an unreadable key
  if (sodium_init() < 0) return std::nullopt;
  if (!known_folders::create_private_dir(path->parent_path())) {
    dev_warn("[secrets]", "cannot create the private data folder for the key file");
    return std::nullopt;
  }
  SecretKey key{};
  randombytes_buf(key.data(), key.size());
  // The temporary file is created 0600, so the key is never readable by others.
  auto written = write_file_durably(*path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  if (!written.ok) {
    dev_warn("[secrets]", "cannot write the key file: " + written.error);
    return std::nullopt;
  }
  cache.emplace(*path, key);
  return key;
}

}  // namespace

std::optional<fs::path> secret_key_file_path() {
  auto base = known_folders::local_app_data();
  if (!base) return std::nullopt;
  return *base / known_folders::kIdentifier / "settings-secret.key";
}

std::optional<SecretKey> secret_key_for_sealing() {
  if (!key_file_forced()) {
    if (const auto& key = service_key_once()) return key;
  }
  return file_key(true);
}

std::vector<SecretKey> secret_keys_for_opening() {
  std::vector<SecretKey> keys;
  if (!key_file_forced()) {
    if (const auto& key = service_key_once()) keys.push_back(*key);
  }
  if (auto key = file_key(false)) keys.push_back(*key);
  return keys;
}

}  // namespace qirvo
