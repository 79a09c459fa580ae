#include "settings/app_config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/dev_log.h"
#include "core/durable_file.h"
#include "core/known_folders.h"
#include "secrets/secret_box.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kSecretMembers = {"network.proxy.password", "backup.webdav.password"};
constexpr const char* kUpdateEvent = "app-config-update";

enum class FileState { Missing, Valid, Unusable };

// The file as stored: secret members still in their stored form.
struct StoredConfig {
  FileState state = FileState::Missing;
  Json value;  // null unless Valid
};

StoredConfig read_stored(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (!in || !(bytes << in.rdbuf())) return {FileState::Unusable, nullptr};
  std::string text = std::move(bytes).str();
  // The parser would skip a byte-order mark; the file format has none, so a
  // file that starts with one is as unusable as any other malformed file.
  if (text.starts_with("\xEF\xBB\xBF")) return {FileState::Unusable, nullptr};
  // The parser refuses bytes that are not UTF-8, inside strings and out.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return {FileState::Unusable, nullptr};
  return {FileState::Valid, std::move(value)};
}

// Plain text for every reader. A value that no available key opens reads as
// "" and stays as it is in the file until a patch names that member.
Json reveal_secrets(Json value) {
  if (!value.is_object()) return value;
  for (auto name : kSecretMembers) {
    auto it = value.find(std::string(name));
    if (it == value.end() || !it->is_string()) continue;
    const auto& stored = it->get_ref<const std::string&>();
    if (!is_protected_secret(stored)) continue;  // plain text from an older file
    *it = unprotect_secret(stored).value_or("");
  }
  return value;
}

std::string corrupt_copy_suffix() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return stamp;
}

// A file that exists but cannot be used may still hold the user's settings;
// it is moved aside, never overwritten.
std::optional<std::string> set_aside_unusable(const fs::path& path) {
  std::string base = path.string() + ".corrupt-" + corrupt_copy_suffix();
  std::string target = base;
  struct stat st {};
  for (int n = 2; ::lstat(target.c_str(), &st) == 0; ++n) target = base + "-" + std::to_string(n);
  if (::rename(path.c_str(), target.c_str()) != 0) return std::strerror(errno);
  dev_warn("[appConfig]", "app-config.json could not be read or parsed; kept it as " + target +
                              " and started from empty settings");
  return std::nullopt;
}

// Seals every secret member that is a plain text. A member the patch names is
// always sealed, even when its text happens to look like a sealed value.
std::optional<std::string> protect_secrets(Json& config, const Json& patch) {
  for (auto name : kSecretMembers) {
    std::string key(name);
    auto it = config.find(key);
    if (it == config.end() || !it->is_string()) continue;
    const auto& text = it->get_ref<const std::string&>();
    if (!patch.contains(key) && is_protected_secret(text)) continue;
    auto sealed = protect_secret(text);
    if (!sealed) return "无法保护密码设置：没有可用的密钥";
    *it = std::move(*sealed);
  }
  return std::nullopt;
}

// Durable replacement through an exclusive temporary file beside it, so a
// write never truncates the settings file in place.
std::optional<std::string> write_settings(const fs::path& path, const std::string& text) {
  auto written = write_file_durably(path, text);
  if (written.ok) return std::nullopt;
  return written.error;
}

void emit_update(EventBus& events, Json patch) {
  try {
    events.emit(kUpdateEvent, Json{{"patch", std::move(patch)}, {"source", "ovane"}});
  } catch (const std::exception& ex) {
    dev_warn("[appConfig]", std::string("app-config-update not delivered: ") + ex.what());
  }
}

}  // namespace

std::mutex& config_lock() {
  static std::mutex lock;
  return lock;
}

fs::path config_file_path() {
  fs::path base = known_folders::roaming_app_data().value_or(fs::path("."));
  fs::path dir = base / known_folders::kAppFolder;
  known_folders::create_private_dir(dir);  // a failure shows at the read or write
  return dir / "app-config.json";
}

Json read_config_file() {
  auto stored = read_stored(config_file_path());
  if (stored.state != FileState::Valid) return nullptr;
  return reveal_secrets(std::move(stored.value));
}

Json load_app_config() {
  std::lock_guard lock(config_lock());
  return read_config_file();
}

bool get_config_bool(const std::string& key, bool fallback) {
  Json config = load_app_config();
  if (!config.is_object()) return fallback;
  auto it = config.find(key);
  if (it == config.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::optional<std::string> patch_app_config(EventBus& events, Json patch) {
  // A patch that is not an object would replace every setting at once; no
  // caller means that, so it is refused and the settings stay as they are.
  if (!patch.is_object()) return "设置补丁必须是 JSON 对象";

  std::lock_guard lock(config_lock());
  fs::path path = config_file_path();
  StoredConfig stored = read_stored(path);
  if (stored.state == FileState::Unusable) {
    if (auto error = set_aside_unusable(path)) return *error;
  }
  // Stored secrets stay in their stored form here: a value that cannot be
  // opened is carried over untouched unless the patch names it.
  Json current = stored.value.is_object() ? std::move(stored.value) : Json::object();
  for (const auto& [key, value] : patch.items()) current[key] = value;
  if (auto error = protect_secrets(current, patch)) return *error;

  std::string text;
  try {
    text = current.dump(2);
  } catch (const std::exception& ex) {
    return std::string("设置无法序列化: ") + ex.what();
  }
  if (auto error = write_settings(path, text)) return *error;
  // Still under the lock: events leave in the order of the writes.
  emit_update(events, std::move(patch));
  return std::nullopt;
}

void reset_app_config(EventBus& events) {
  {
    std::lock_guard lock(config_lock());
    fs::path path = config_file_path();
    std::error_code ec;
    fs::remove(path, ec);  // missing or undeletable: the event is still sent
  }
  emit_update(events, Json::object());
}

}  // namespace qirvo
