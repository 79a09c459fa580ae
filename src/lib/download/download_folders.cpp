/*
 * Decides whether a download target lies inside an allowed folder, by comparing resolved paths
 * component by component.
 */
#include "download/download_folders.h"

#include "core/known_folders.h"

namespace qirvo::download {

namespace {

// `child` equals `root` or lies below it, component by component.
bool below(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // a trailing separator
    // Whole components are compared, so /data/music2 is not below /data/music, as a plain prefix
    // test would claim.
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

std::vector<fs::path> download_roots(const std::string& download_path) {
  std::vector<fs::path> roots;
  if (!download_path.empty()) roots.emplace_back(download_path);
  if (auto d = known_folders::default_downloads()) roots.push_back(*d);
  return roots;
}

bool inside_roots(const fs::path& path, const std::vector<fs::path>& roots) {
  if (!path.is_absolute() || !path.has_filename()) return false;
  const fs::path normal = path.lexically_normal();
  for (const auto& part : normal)
    if (part == "..") return false;
  if (normal.filename() == "." || normal.filename().empty()) return false;
  std::error_code ec;
  // Resolves links in the part of the folder that exists and keeps the rest as written. The file
  // name itself is not resolved here.
  const fs::path folder = fs::weakly_canonical(normal.parent_path(), ec);
  if (ec) return false;
  for (const auto& root : roots) {
    if (!root.is_absolute()) continue;
    const fs::path resolved = fs::weakly_canonical(root.lexically_normal(), ec);
    // A root that cannot be resolved is passed over; the others still count.
    if (!ec && below(folder, resolved)) return true;
  }
  return false;
}

}  // namespace qirvo::download
