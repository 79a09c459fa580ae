#pragma once
// The program's own portable layout and the install of a verified release
// package into it.
//
//   <root>/qirvo-player-portable       the marker file
//   <root>/versions/<version>/bin/qirvo-player
//   <root>/current -> versions/<version>   the version that starts
//
// <root> and <root>/versions belong to the user and are writable by nobody
// else. A package is a gzip-compressed tar of one version's tree. An install
// unpacks it into a private folder beside the versions, asks the new program
// for its version, renames the folder into place and swaps `current` in one
// step; the previous version stays. Until the swap nothing the program runs
// from changes, and a failure removes what the install made.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qirvo::app_update {

inline constexpr const char* kPortableMarker = "qirvo-player-portable";

struct InstallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PortableLayout {
  std::filesystem::path root;
};

// The layout `executable` runs from; none for any other copy (a system
// package, a build folder) or a layout others could write to.
std::optional<PortableLayout> find_portable_layout(const std::filesystem::path& executable);

// This process's executable (/proc/self/exe).
std::filesystem::path running_executable();

struct ArchiveLimits {
  std::size_t max_entries = 10000;
  std::uint64_t max_unpacked = 1ull << 30;  // 1 GiB
  std::chrono::milliseconds probe_limit{10000};
};

// Unpacks the package into a fresh private folder under `into`, refusing
// entries that are absolute, hold "..", are anything but files and folders,
// or pass the limits; modes are masked to 0755. Answers the folder; on any
// failure the folder is gone and InstallError is thrown.
std::filesystem::path unpack_package(std::string_view package, const std::filesystem::path& into,
                                     const ArchiveLimits& limits = {});

// Runs `executable --version` and answers its first output line, trimmed.
// Throws InstallError when it cannot run, fails or exceeds `limit`.
std::string probe_version(const std::filesystem::path& executable, std::chrono::milliseconds limit);

// The update lock of a layout: an exclusive lock on <root>/versions itself
// (no file of its own), held by an install from its unpack to its switch and
// by the start's sweep. Released when the value goes.
class UpdateLock {
 public:
  // None when another running copy of the layout holds it (or the folder
  // cannot be opened).
  static std::optional<UpdateLock> try_take(const PortableLayout& layout);
  UpdateLock(UpdateLock&& other) noexcept;
  UpdateLock& operator=(UpdateLock&&) = delete;
  UpdateLock(const UpdateLock&) = delete;
  ~UpdateLock();

 private:
  explicit UpdateLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Removes the private folders (".incoming-*", real folders of this user)
// that installs killed midway left under <root>/versions; answers how many
// went. Removes nothing while another running copy holds the update lock.
std::size_t remove_stale_incoming(const PortableLayout& layout);

// Installs an already verified package of `version`; answers the executable
// that now starts (<root>/current/bin/qirvo-player). Throws InstallError when
// another running copy of the layout is installing.
std::filesystem::path install_package(const PortableLayout& layout, std::string_view package,
                                      const std::string& version, const ArchiveLimits& limits = {});

}  // namespace qirvo::app_update
