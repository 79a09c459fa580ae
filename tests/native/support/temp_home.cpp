/*
 * Points the process environment at a new temporary folder and puts it back on destruction.
 * Changes made through set_env() are remembered in saved_, which the destructor replays. The
 * environment belongs to the whole process, so homes that overlap must be destroyed in reverse
 * order.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qirvo::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qirvo-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directories(config_home());
  std::filesystem::create_directories(data_home());
  set_env("HOME", root_.string());
  set_env("XDG_CONFIG_HOME", config_home().string());
  set_env("XDG_DATA_HOME", data_home().string());
  set_env("XDG_CACHE_HOME", (root_ / "cache").string());
  set_env("QIRVO_SECRET_KEY_STORE", "file");
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::error_code ec;
  // A test may have taken away the root folder's permissions, which would keep remove_all from
  // emptying it.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(root_, ec);
}

void TempHome::set_env(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change of a name saves the old value, so setting it twice still restores what
  // was there before this home.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace qirvo::testing
