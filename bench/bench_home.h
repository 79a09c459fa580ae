#pragma once
// Benchmarks never write into the user's folders: unless the caller already
// pointed XDG_CONFIG_HOME somewhere, they run in a fresh temporary folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qirvo::bench {

inline std::filesystem::path use_private_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qirvo-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  std::filesystem::path root = pattern;
  if (!std::getenv("XDG_CONFIG_HOME")) ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("QIRVO_SECRET_KEY_STORE", "file", 1);
  return root;
}

}  // namespace qirvo::bench
