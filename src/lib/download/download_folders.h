#pragma once
// Where downloads may write: the folder of the setting "download.path" and the
// default download folder. A download target is accepted only when its folder
// lies inside one of them after every symbolic link is resolved, so a path
// handed in by a page can never make the download command write elsewhere.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qirvo::download {

namespace fs = std::filesystem;

// The folders downloads may write into: `download_path` (the setting
// "download.path"; empty for none) and the default download folder as it is now.
std::vector<fs::path> download_roots(const std::string& download_path);

// Whether `path` names a file inside one of `roots`: absolute, no "..", a
// file name, and its folder (resolved as far as it exists) inside a resolved
// root. `path`'s folder need not exist yet.
bool inside_roots(const fs::path& path, const std::vector<fs::path>& roots);

}  // namespace qirvo::download
