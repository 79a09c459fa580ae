/*
 * Finds base and user folders from environment variables, with fall-backs under the home folder,
 * and prepares private folders and files. The getters build on each other: xdg_base tries its
 * variable and then home, user_dir reads a file in the configuration folder, and default_downloads
 * tries downloads, music and the program's own folder in turn. Nothing is cached, so a changed
 * environment shows at the next call.
 */
#include "core/known_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qirvo::known_folders {
namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // XDG: a relative path in these variables is invalid and must be ignored.
  if (v && *v && v[0] == '/') return fs::path(v);
  return std::nullopt;
}

std::optional<fs::path> xdg_base(const char* var, const char* fallback) {
  if (auto p = env_path(var)) return p;
  if (auto h = home()) return *h / fallback;
  return std::nullopt;
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs: lines of the form
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"
std::optional<fs::path> user_dir(const std::string& key) {
  auto config = roaming_app_data();
  auto h = home();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // A prefix test: the line must start with the key and an equals sign, so comments and indented
    // lines are passed over. The first match decides, and the lines after it are not read.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      if (!h) return std::nullopt;
      // 5 is the length of $HOME: with home /home/u, $HOME/Downloads becomes /home/u/Downloads.
      value = h->string() + value.substr(5);
    }
    if (value.empty() || value[0] != '/') return std::nullopt;
    fs::path p(value);
    // A user dir equal to $HOME means "disabled" by convention.
    if (h && fs::path(p).lexically_normal() == h->lexically_normal()) return std::nullopt;
    return p;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> home() {
  const char* v = std::getenv("HOME");
  if (v && *v) return fs::path(v);
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data() { return xdg_base("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> local_app_data() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> cache() { return xdg_base("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> downloads() {
  if (auto p = user_dir("XDG_DOWNLOAD_DIR")) return p;
  if (auto h = home()) {
    std::error_code ec;
    if (fs::is_directory(*h / "Downloads", ec)) return *h / "Downloads";
  }
  return std::nullopt;
}

std::optional<fs::path> default_downloads() {
  std::error_code ec;
  // downloads may name a configured folder that does not exist, hence the second check.
  if (auto d = downloads(); d && fs::is_directory(*d, ec)) return d;
  if (auto m = music(); m && fs::is_directory(*m, ec)) return m;
  if (auto roaming = roaming_app_data()) return *roaming / kAppFolder / "downloads";
  return std::nullopt;
}

std::optional<fs::path> music() {
  if (auto p = user_dir("XDG_MUSIC_DIR")) return p;
  if (auto h = home()) {
    std::error_code ec;
    if (fs::is_directory(*h / "Music", ec)) return *h / "Music";
  }
  return std::nullopt;
}

fs::path temp() {
  if (auto p = env_path("TMPDIR")) return *p;
  return fs::path("/tmp");
}

bool create_private_dir(const fs::path& dir) {
  std::error_code ec;
  // An existing folder is accepted with the mode it has; ensure_private_file is what narrows one.
  if (fs::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::error_code pec;
    // Missing parents get the default mode; only the last folder gets 0700. An error here shows up
    // in the mkdir below.
    fs::create_directories(dir.parent_path(), pec);
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // mkdir also fails when another process made the folder in between, which counts as success.
  return fs::is_directory(dir, ec);
}

std::optional<std::string> ensure_private_file(const fs::path& file) {
  const fs::path dir = file.parent_path();
  struct stat d {};
  // lstat does not follow links, so a link in place of the folder is refused.
  if (::lstat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode)) return "no folder " + dir.string();
  if (d.st_uid != ::getuid()) return dir.string() + " belongs to another user";
  struct stat f {};
  if (::lstat(file.c_str(), &f) == 0) {
    if (!S_ISREG(f.st_mode)) return file.string() + " is not a regular file";
    if (f.st_uid != ::getuid()) return file.string() + " belongs to another user";
  } else {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot create " + file.string();
    ::close(fd);
    // The failed lstat left f unfilled; this makes the check below see 0600 and skip chmod.
    f.st_mode = S_IFREG | 0600;
  }
  if ((d.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return "cannot narrow " + dir.string();
  // 07777 keeps the permission bits and drops the file type: 0100644 gives 0644, which is
  // narrowed.
  if ((f.st_mode & 07777) != 0600 && ::chmod(file.c_str(), 0600) != 0) return "cannot narrow " + file.string();
  return std::nullopt;
}

bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && fs::exists(fs::path(runtime) / "bus", ec);
}

}  // namespace qirvo::known_folders
