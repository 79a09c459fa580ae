#include "settings/app_config_store.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/dev_log.h"
#include "core/durable_file.h"
#include "core/known_folders.h"
#include "secrets/secret_box.h"
#include "settings_schema.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdateEvent = "app-config-update";
constexpr const char* kFileName = "app-config.json";

enum class FileState { Missing, Valid, Unusable };

// The file as stored: secret members still in their stored form.
struct StoredConfig {
  FileState state = FileState::Missing;
  Json value;  // null unless Valid
};

// What tells one version of the file from another: every write of the store
// replaces it (a new inode); an edit in place is told by the watch.
struct FileVersion {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

FileVersion version_of(const fs::path& path) {
  FileVersion v;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return v;
  v.exists = true;
  v.dev = st.st_dev;
  v.ino = st.st_ino;
  v.size = st.st_size;
  v.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return v;
}

StoredConfig read_stored(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (st.st_size > static_cast<off_t>(kMaxSettingsFileBytes)) {
    dev_warn("[appConfig]",
             "app-config.json is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes; not read");
    return {FileState::Unusable, nullptr};
  }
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
  for (auto name : settings::kSecretKeys) {
    auto it = value.find(name);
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
// it is moved aside, never overwritten. A file already gone needs nothing.
std::optional<std::string> set_aside_unusable(const fs::path& path) {
  std::string base = path.string() + ".corrupt-" + corrupt_copy_suffix();
  std::string target = base;
  struct stat st {};
  for (int n = 2; ::lstat(target.c_str(), &st) == 0; ++n) target = base + "-" + std::to_string(n);
  if (::rename(path.c_str(), target.c_str()) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::strerror(errno);
  }
  dev_warn("[appConfig]", "app-config.json could not be read or parsed; kept it as " + target);
  return std::nullopt;
}

// Seals every secret member that is a plain text. A member the patch names is
// always sealed, even when its text happens to look like a sealed value.
std::optional<std::string> protect_secrets(Json& config, const Json& patch) {
  for (auto name : settings::kSecretKeys) {
    auto it = config.find(name);
    if (it == config.end() || !it->is_string()) continue;
    const auto& text = it->get_ref<const std::string&>();
    if (!patch.contains(name) && is_protected_secret(text)) continue;
    auto sealed = protect_secret(text);
    if (!sealed) return "无法保护密码设置：没有可用的密钥";
    *it = std::move(*sealed);
  }
  return std::nullopt;
}

// A value past its bound is refused before anything else happens.
std::optional<std::string> check_value_sizes(const Json& patch) {
  for (const auto& [key, value] : patch.items()) {
    std::size_t size = value.is_string() ? value.get_ref<const std::string&>().size() : 0;
    if (size <= kMaxSettingValueBytes) size = value.dump().size();
    if (size > kMaxSettingValueBytes)
      return "设置项“" + key + "”的值过大（上限 " + std::to_string(kMaxSettingValueBytes / 1024) + " KB），设置未保存";
  }
  return std::nullopt;
}

void emit_update(EventBus& events, Json patch) {
  try {
    events.emit(kUpdateEvent, Json{{"patch", std::move(patch)}, {"source", "ovane"}});
  } catch (const std::exception& ex) {
    dev_warn("[appConfig]", std::string("app-config-update not delivered: ") + ex.what());
  }
}

// The settings folder as the environment names it; no file is touched.
fs::path settings_folder() {
  return known_folders::roaming_app_data().value_or(fs::path(".")) / known_folders::kAppFolder;
}

// The in-memory settings and what keeps them current. Every member is guarded
// by `mutex`, which is held only for moments: readers copy, writers install
// what they wrote.
class Snapshot {
 public:
  ~Snapshot() {
    if (notify_fd_ >= 0) ::close(notify_fd_);
  }

  // Brings the snapshot up to date with the file (first use, a new settings
  // folder, a change seen by the watch) under `mutex`.
  void refresh() {
    const fs::path folder = settings_folder();
    if (folder != folder_) {
      open_folder(folder);
      return;
    }
    Seen seen = watch_ >= 0 ? drain_events() : Seen::Replaced;
    if (seen == Seen::Nothing) return;
    const FileVersion now = version_of(file);
    if (seen == Seen::Replaced && now == version) return;  // the store's own write or reset
    load(now);
  }

  std::mutex mutex;
  Json stored;                 // the file's value with secrets sealed; null when none
  Json plain;                  // what readers get
  bool file_unusable = false;  // the file on disk could not be used
  fs::path file;
  FileVersion version;  // of the file the snapshot came from or last wrote

 private:
  void open_folder(const fs::path& folder) {
    folder_ = folder;
    file = folder / kFileName;
    known_folders::create_private_dir(folder);  // a failure shows at the read or write
    if (notify_fd_ < 0) notify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0) ::inotify_rm_watch(notify_fd_, watch_);
    watch_ = notify_fd_ < 0 ? -1
                            : ::inotify_add_watch(notify_fd_, folder.c_str(),
                                                  IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watch_ >= 0) drain_events();  // what an earlier folder left queued
    stored = nullptr;
    plain = nullptr;
    file_unusable = false;
    load(version_of(file));
  }

  // What the watch reported about the settings file: nothing; a file put in
  // its place or taken away (the store's own writes and resets do that too,
  // so the version tells); or a file written in place, which the store never
  // does. Without a watch every refresh compares the file's version.
  enum class Seen { Nothing, Replaced, Written };

  // A watch that ended (folder gone) makes the next refresh open the folder again.
  Seen drain_events() {
    alignas(inotify_event) char buffer[4096];
    Seen seen = Seen::Nothing;
    for (;;) {
      const ssize_t n = ::read(notify_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) seen = Seen::Written;
        if (event->wd != watch_) continue;
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          folder_.clear();
          watch_ = -1;
          seen = Seen::Written;
        } else if (event->len > 0 && std::string_view(event->name) == kFileName) {
          seen = std::max(seen, event->mask & IN_CLOSE_WRITE ? Seen::Written : Seen::Replaced);
        }
      }
    }
    return seen;
  }

  void load(const FileVersion& version) {
    this->version = version;
    StoredConfig read = read_stored(file);
    if (read.state == FileState::Unusable) {
      // Never traded for defaults: the settings in use stay until the file
      // is usable again or the next write sets it aside.
      file_unusable = true;
      dev_warn("[appConfig]", "app-config.json cannot be used; the settings in use are kept");
      return;
    }
    file_unusable = false;
    plain = reveal_secrets(read.value);
    stored = std::move(read.value);
  }

  fs::path folder_;
  int notify_fd_ = -1;
  int watch_ = -1;
};

Snapshot& snapshot() {
  static Snapshot instance;
  return instance;
}

}  // namespace

std::mutex& config_lock() {
  static std::mutex lock;
  return lock;
}

Json load_app_config() {
  Snapshot& s = snapshot();
  std::lock_guard lock(s.mutex);
  s.refresh();
  return s.plain;
}

Json load_app_config_member(std::string_view key) {
  Snapshot& s = snapshot();
  std::lock_guard lock(s.mutex);
  s.refresh();
  return settings::setting_member(s.plain, key);
}

ProxySettings app_proxy_settings() {
  Snapshot& s = snapshot();
  std::lock_guard lock(s.mutex);
  s.refresh();
  return proxy_settings_from(s.plain);
}

std::optional<std::string> patch_app_config(EventBus& events, Json patch) {
  // A patch that is not an object would replace every setting at once; no
  // caller means that, so it is refused and the settings stay as they are.
  if (!patch.is_object()) return "设置补丁必须是 JSON 对象";
  if (auto error = check_value_sizes(patch)) return error;

  std::lock_guard lock(config_lock());
  Snapshot& s = snapshot();
  fs::path path;
  Json current;
  bool unusable = false;
  {
    std::lock_guard guard(s.mutex);
    s.refresh();
    path = s.file;
    // Stored secrets stay in their stored form here: a value that cannot be
    // opened is carried over untouched unless the patch names it.
    current = s.stored.is_object() ? s.stored : Json::object();
    unusable = s.file_unusable;
  }
  for (const auto& [key, value] : patch.items()) current[key] = value;
  if (auto error = protect_secrets(current, patch)) return *error;

  std::string text;
  try {
    text = current.dump(2);
  } catch (const std::exception& ex) {
    return std::string("设置无法序列化: ") + ex.what();
  }
  if (text.size() > kMaxSettingsFileBytes)
    return "设置文件将超过 " + std::to_string(kMaxSettingsFileBytes / (1024 * 1024)) + " MB 的上限，设置未保存";
  if (unusable) {
    if (auto error = set_aside_unusable(path)) return *error;
  }
  if (auto written = write_file_durably(path, text); !written.ok) return written.error;
  {
    std::lock_guard guard(s.mutex);
    Json plain = s.plain.is_object() && s.stored.is_object() ? std::move(s.plain) : Json::object();
    for (const auto& [key, value] : patch.items()) plain[key] = value;
    s.plain = std::move(plain);
    s.stored = std::move(current);
    s.file_unusable = false;
    s.version = version_of(path);
  }
  // Still under the lock: events leave in the order of the writes.
  emit_update(events, std::move(patch));
  return std::nullopt;
}

void reset_app_config(EventBus& events) {
  {
    std::lock_guard lock(config_lock());
    Snapshot& s = snapshot();
    std::lock_guard guard(s.mutex);
    s.refresh();
    std::error_code ec;
    fs::remove(s.file, ec);  // missing or undeletable: the event is still sent
    s.stored = nullptr;
    s.plain = nullptr;
    s.file_unusable = false;
    s.version = version_of(s.file);
  }
  emit_update(events, Json::object());
}

}  // namespace qirvo
