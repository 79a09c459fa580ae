#pragma once
// A throwaway home for one test: HOME and the XDG base folders point into a
// fresh temporary folder, so nothing a test does reaches the user's own
// settings, logs or keyring. The settings key is forced into a key file.
// Restores the previous environment and removes the folder on destruction.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qirvo::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  // <config>/QirvoPlayer, where settings and logs live.
  std::filesystem::path app_dir() const { return config_home() / "QirvoPlayer"; }

  // Sets (or with nullopt, unsets) a variable for the rest of this home's life.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Reads a whole file as bytes; "" when missing.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qirvo::testing
