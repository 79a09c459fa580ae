/*
 * Walks a folder tree through open directory descriptors and collects audio files and the
 * program's temporary files with as few system calls as possible. The scan prepares the exclusion
 * keys and lower-cased extensions, then walk() and descend() call each other for each level,
 * sharing one path buffer and one report. Anything that cannot be opened or examined is passed
 * over, so a partly readable tree still gives a report and an unreadable root gives an empty one.
 */
#include "media_tags/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/durable_file.h"
#include "core/text_bytes.h"

namespace qirvo::media_tags {

namespace {

// The start folder is depth 0, so a folder 16 levels below it is still read but its subfolders are
// not.
constexpr int kMaxDepth = 16;

struct Walk {
  std::vector<std::string> exclusions;  // path keys
  std::vector<std::string> extensions;  // lower-cased, with the dot
  ScanReport report;

  // Matches the excluded folder and what lies below it: "/music/a" covers "/music/a/b" but not
  // "/music/ab", because a "/" must follow the prefix.
  bool excluded(const std::string& path) const {
    if (exclusions.empty()) return false;
    const std::string key = path_match_key(path);
    for (const auto& ex : exclusions)
      if (key == ex || (key.size() > ex.size() && key.compare(0, ex.size(), ex) == 0 && key[ex.size()] == '/'))
        return true;
    return false;
  }

  bool wanted(const char* name) const {
    // The last dot counts: "live.01.MP3" gives ".mp3". A name without a dot is never wanted.
    const char* dot = std::strrchr(name, '.');
    if (!dot) return false;
    std::string suffix = dot;
    // ASCII suffixes need no Unicode mapping; the rare other one does.
    const bool ascii = std::all_of(suffix.begin(), suffix.end(), [](unsigned char c) { return c < 0x80; });
    suffix = ascii ? ascii_lower(suffix) : unicode_lower(suffix);
    return std::find(extensions.begin(), extensions.end(), suffix) != extensions.end();
  }

  // `fd` is an open descriptor of the folder at `path`; it is closed here.
  void walk(int fd, std::string& path, int depth) {
    // On success the directory stream owns `fd` and closedir releases it; only on failure must it
    // be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    // All levels append to the same string. Cutting it back to this length drops the previous
    // entry's name, and the cut after the loop hands the caller its own path again.
    const size_t base = path.size();
    while (dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      // Only "." and ".." are skipped; hidden files and folders are scanned.
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      const std::string_view name_view(name);
      if (!is_valid_utf8(name_view)) {
        ++report.skipped_names;
        continue;
      }
      path.resize(base);
      // A start folder given as "/" or with a trailing slash gets no second one.
      if (path.empty() || path.back() != '/') path += '/';
      path += name_view;
      if (excluded(path)) continue;

      unsigned char type = entry->d_type;
      if (type == DT_LNK) continue;
      if (type == DT_DIR) {
        if (depth < kMaxDepth) descend(::dirfd(dir), name, path, depth + 1);
        continue;
      }
      // Some file systems do not report the kind. Such an entry goes on to fstatat, which settles
      // whether it is a folder, a file or something else.
      if (type != DT_REG && type != DT_UNKNOWN) continue;
      const bool temp = is_temp_file_name(name_view);
      // Saves the fstatat call for the bulk of files that are neither temporary nor audio.
      if (type == DT_REG && !temp && !wanted(name)) continue;
      // The listing gives names and kinds; size and time come from one
      // fstatat on the open folder, only for the files that are kept.
      struct stat st {};
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (depth < kMaxDepth) descend(::dirfd(dir), name, path, depth + 1);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (temp) {
        report.temp_files.push_back(path);
        continue;
      }
      // Entries listed as regular files were already tested by name above; this covers those whose
      // kind was unknown.
      if (type == DT_UNKNOWN && !wanted(name)) continue;
      const std::uint64_t mtime =
          st.st_mtim.tv_sec < 0 ? 0
                                : static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
      report.files.push_back({path, static_cast<std::uint64_t>(st.st_size), mtime});
    }
    path.resize(base);
    ::closedir(dir);
  }

  void descend(int parent, const char* name, std::string& path, int depth) {
    // O_NOFOLLOW: a folder swapped for a link between listing and opening is
    // still not followed.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    walk(fd, path, depth);
  }
};

}  // namespace

std::string unicode_lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

std::string path_match_key(const std::string& path) {
  // "/music//" becomes "/music", while "/" becomes empty, which the scan drops from its
  // exclusions.
  std::string key = path;
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

ScanReport scan_audio_files(const std::string& folder, const ScanOptions& options) {
  Walk walk;
  for (const auto& ex : options.excluded_paths) {
    std::string key = path_match_key(ex);
    if (!key.empty()) walk.exclusions.push_back(std::move(key));
  }
  for (const auto& ext : options.extensions) walk.extensions.push_back(unicode_lower(ext));
  // With no extension nothing could be wanted, so the walk is spared unless temporary files are
  // asked for.
  if (walk.extensions.empty() && !options.temp_files_only) return {};
  // No O_NOFOLLOW here: a start folder that is itself a link is followed, unlike links found below
  // it.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string path = folder;
  walk.walk(fd, path, 0);
  // The explicit move is needed because a member of a local object is not moved on return by
  // itself.
  return std::move(walk.report);
}

}  // namespace qirvo::media_tags
