/*
 * Installs a new version of the program beside the running one and switches to it through a
 * symbolic link. The layout is a root folder with a marker file, a "versions" folder with one
 * folder per version, and a "current" link to one of them. install_package() takes the update
 * lock, unpacks into a temporary folder inside "versions", runs the new program to ask its
 * version, renames the folder into place and last replaces the link. A failure before the switch
 * removes what was unpacked, so "current" keeps naming the old version. remove_stale_incoming()
 * clears temporary folders that an interrupted install left behind.
 */
#include "app_update/portable_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// POSIX leaves this declaration to the program; probe_version() passes the environment on to the
// program it starts.
extern char** environ;

namespace qirvo::app_update {
namespace fs = std::filesystem;

namespace {

constexpr const char* kExecutable = "bin/qirvo-player";
constexpr std::string_view kIncomingPrefix = ".incoming-";

// Reads errno, so it has to run before any cleanup call that may change it.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder the user owns that nobody else can write to (not a link).
bool private_folder(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Reading by others is allowed, writing is not: 0755 passes, 0775 does not.
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A version text that can name a folder: letters, digits, ".", "-", "+",
// "_", and not "." or "..".
bool safe_version_name(const std::string& version) {
  // No slash can pass, so "versions" joined with this text stays a direct child of that folder;
  // the same text also goes into the target of the "current" link.
  if (version.empty() || version == "." || version == ".." || version.size() > 128) return false;
  for (char c : version)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == '_')) return false;
  return true;
}

// Lets the unique_ptr in unpack_into() free the reader on each of its many throws.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's path as a relative path inside the package ("./" prefixes
// dropped); none for the package's own top folder. Throws for the unsafe.
std::optional<fs::path> entry_path(const char* raw) {
  if (!raw || !*raw) throw InstallError("the package holds an entry without a name");
  std::string_view name = raw;
  if (name.front() == '/') throw InstallError("the package holds an absolute path: " + std::string(name));
  fs::path out;
  // Rebuilds the path part by part: "./bin//tool" becomes "bin/tool", and "./" leaves nothing. A
  // ".." is refused even where the result would stay inside the package, as in "a/../b".
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") throw InstallError("the package holds a path with \"..\": " + std::string(raw));
    out /= std::string(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// write() may take fewer bytes than offered, so it goes on from where the last call stopped.
void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InstallError(errno_text("write"));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Unpacks a gzip-compressed tar held in memory into `folder`. It throws at the first entry it does
// not accept and leaves what it has written so far; unpack_package() removes that.
void unpack_into(std::string_view package, const fs::path& folder, const ArchiveLimits& limits) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) throw InstallError("the archive reader could not be made");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    throw InstallError(std::string("the package is not a readable archive: ") + archive_error_string(a.get()));
  std::size_t entries = 0;
  std::uint64_t declared = 0, unpacked = 0;
  std::vector<char> buffer(1 << 16);
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    // Counted before the package's own top folder is skipped, so that entry counts too.
    if (++entries > limits.max_entries)
      throw InstallError("the package holds more than " + std::to_string(limits.max_entries) + " entries");
    auto relative = entry_path(archive_entry_pathname(entry));
    const auto type = archive_entry_filetype(entry);
    // Links are refused because a later entry could be written through one to a place outside the
    // folder. A hard link may carry the type of a regular file, so the type alone does not tell.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      throw InstallError(std::string("the package holds an entry that is not a file or folder: ") +
                         archive_entry_pathname(entry));
    if (!relative) continue;
    const fs::path target = folder / *relative;
    std::error_code ec;
    if (type == AE_IFDIR) {
      // A folder that already exists is no error, so a folder may be listed after files inside it
      // or more than once. The mode set next loses write access for others and keeps full access
      // for the owner: 0777 and 0555 both become 0755.
      fs::create_directories(target, ec);
      if (ec) throw InstallError("folder " + relative->string() + ": " + ec.message());
      ::chmod(target.c_str(), (archive_entry_perm(entry) & 0755) | 0700);
      continue;
    }
    // The sizes the headers announce are checked before anything is
    // written; the bytes actually written are counted as well.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      // The sum runs over the whole package, not per file.
      declared += static_cast<std::uint64_t>(archive_entry_size(entry));
      if (declared > limits.max_unpacked) throw InstallError("the package unpacks to more than the limit");
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw InstallError("folder " + target.parent_path().string() + ": " + ec.message());
    // Drops set-id bits and write access for group and others but keeps the owner able to read and
    // write: 0664 and 0444 both become 0644.
    const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
    // O_EXCL makes a second entry with the same path fail instead of overwriting the first.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw InstallError(errno_text("file " + relative->string()));
    try {
      while (true) {
        la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) throw InstallError(std::string("the package is damaged: ") + archive_error_string(a.get()));
        // Counted before the write, so no more than the limit reaches the disk even when the
        // headers announce less than the data holds.
        unpacked += static_cast<std::uint64_t>(n);
        if (unpacked > limits.max_unpacked) throw InstallError("the package unpacks to more than the limit");
        write_all(fd, buffer.data(), static_cast<size_t>(n));
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::fchmod(fd, mode);  // the umask narrowed the mode given to open
    // close() can report a write error that write() did not, so its result counts.
    if (::close(fd) != 0) throw InstallError(errno_text("file " + relative->string()));
  }
  // The loop stops at any result other than ARCHIVE_OK, warnings included; only ARCHIVE_EOF means
  // that the whole package was read.
  if (rc != ARCHIVE_EOF) throw InstallError(std::string("the package is damaged: ") + archive_error_string(a.get()));
}

// syncfs() flushes the whole file system that holds the folder. It is a best effort: failures are
// ignored.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace

// Works the layout out from the program's real path: /opt/q/versions/1.2/bin/qirvo-player gives
// the root /opt/q. Any doubt answers nullopt, since the result names the folders that an install
// changes.
std::optional<PortableLayout> find_portable_layout(const fs::path& executable) {
  std::error_code ec;
  const fs::path exe = fs::canonical(executable, ec);
  if (ec) return std::nullopt;
  const fs::path version_dir = exe.parent_path().parent_path();
  const fs::path versions = version_dir.parent_path();
  const fs::path root = versions.parent_path();
  if (exe.filename() != "qirvo-player" || exe.parent_path().filename() != "bin" || versions.filename() != "versions")
    return std::nullopt;
  struct stat st {};
  if (lstat((root / kPortableMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (lstat((root / "current").c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  // The running copy must be the one "current" names. A copy still running after a switch to a
  // newer version therefore finds no layout.
  if (fs::canonical(root / "current", ec) != version_dir || ec) return std::nullopt;
  if (!private_folder(root) || !private_folder(versions)) return std::nullopt;
  return PortableLayout{root};
}

// Answers an empty path on failure, for which find_portable_layout() answers nullopt.
fs::path running_executable() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

fs::path unpack_package(std::string_view package, const fs::path& into, const ArchiveLimits& limits) {
  // Made inside `into`, so that the later rename stays on one file system. mkdtemp() replaces the
  // X characters in place, and `pattern` then holds the real name.
  std::string pattern = (into / (std::string(kIncomingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw InstallError(errno_text("temporary folder"));
  const fs::path folder = pattern;
  // mkdtemp() makes the folder with mode 0700; it is opened to others only after everything is
  // unpacked. On success the caller owns the folder and has to remove or move it.
  try {
    unpack_into(package, folder, limits);
    ::chmod(folder.c_str(), 0755);
    return folder;
  } catch (...) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    throw;
  }
}

// Starts the program with "--version" and answers the first line of its output without surrounding
// blanks. It throws when the program does not start, does not answer within `limit`, or ends with
// a status other than 0.
std::string probe_version(const fs::path& executable, std::chrono::milliseconds limit) {
  int out[2];
  // The child keeps only the copy of the write end made as its standard output, which does not
  // inherit O_CLOEXEC. The parent closes its own write end after the start; otherwise read() would
  // never see the end of the output.
  if (::pipe2(out, O_CLOEXEC) != 0) throw InstallError(errno_text("pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string path = executable.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--version"), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawn() returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    ::close(out[0]);
    throw InstallError(std::string("the new program does not start: ") + std::strerror(spawned));
  }
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  char buffer[512];
  while (output.size() < 4096) {
    // Worked out anew in each round, so output that trickles in cannot stretch the limit. Less
    // than a full millisecond left counts as run out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // Collects the ended child also after a kill, so that no zombie process remains.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw InstallError("the new program did not tell its version in time");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw InstallError("the new program failed to tell its version");
  output = output.substr(0, output.find('\n'));
  const auto first = output.find_first_not_of(" \t\r");
  const auto last = output.find_last_not_of(" \t\r");
  // Only blanks give an empty text, which install_package() can never match because
  // safe_version_name() refuses an empty version.
  return first == std::string::npos ? std::string() : output.substr(first, last - first + 1);
}

// The lock sits on the "versions" folder itself, so no lock file is needed. nullopt means that the
// folder could not be opened or the lock is held, even by another UpdateLock in this process.
std::optional<UpdateLock> UpdateLock::try_take(const PortableLayout& layout) {
  const int fd = ::open((layout.root / "versions").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return UpdateLock(fd);
}

// Leaves -1 in the source, so only one object closes the descriptor and thereby drops the lock.
UpdateLock::UpdateLock(UpdateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UpdateLock::~UpdateLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Needs the lock because an install in progress uses a folder with the same prefix. Answers 0
// without looking when the lock is taken.
std::size_t remove_stale_incoming(const PortableLayout& layout) {
  auto lock = UpdateLock::try_take(layout);
  if (!lock) return 0;
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(layout.root / "versions", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kIncomingPrefix, 0) != 0) continue;
    // Only what an install makes: a real folder of this user.
    if (!private_folder(it->path())) continue;
    // A separate error code, so that one folder that cannot be removed does not end the loop.
    std::error_code removing;
    fs::remove_all(it->path(), removing);
    if (!removing) removed += 1;
  }
  return removed;
}

fs::path install_package(const PortableLayout& layout, std::string_view package, const std::string& version,
                         const ArchiveLimits& limits) {
  if (!safe_version_name(version)) throw InstallError("the release's version cannot name a folder: " + version);
  // Held until the switch: a start of another copy sweeps nothing of this install.
  const auto lock = UpdateLock::try_take(layout);
  if (!lock) throw InstallError("another running copy of the program is installing an update");
  const fs::path versions = layout.root / "versions";
  const fs::path target = versions / version;
  std::error_code ec;
  // symlink_status() does not follow links, so a dangling link of that name counts as existing.
  // This test only saves the unpacking; the rename below refuses an existing target by itself.
  if (fs::exists(fs::symlink_status(target, ec)))
    throw InstallError("the folder of version " + version + " already exists");

  const fs::path incoming = unpack_package(package, versions, limits);
  auto discard = [&](const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  };
  try {
    // The package must name itself exactly as the release does: "1.4" or "v1.4.0" is refused for
    // "1.4.0".
    const std::string told = probe_version(incoming / kExecutable, limits.probe_limit);
    if (told != version) throw InstallError("the new program says it is version \"" + told + "\", not " + version);
    // Flushed before the rename, so that the final name is not on disk ahead of the files it
    // stands for.
    sync_folder(incoming);
  } catch (...) {
    discard(incoming);
    throw;
  }
  if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    const std::string why = errno_text("moving the new version into place");
    discard(incoming);
    throw InstallError(why);
  }
  // The new link is made under a temporary name and renamed over "current", so that "current"
  // names either the old or the new version at every moment. Its target is relative, so the root
  // folder can be moved as a whole. A leftover of an earlier process with the same id is removed
  // first, since symlink() does not replace a file.
  const fs::path link = layout.root / (".current-" + std::to_string(::getpid()));
  ::unlink(link.c_str());
  if (::symlink(("versions/" + version).c_str(), link.c_str()) != 0 ||
      ::rename(link.c_str(), (layout.root / "current").c_str()) != 0) {
    const std::string why = errno_text("switching to the new version");
    ::unlink(link.c_str());
    // Left in place, this folder would make the next try fail as already existing.
    discard(target);
    throw InstallError(why);
  }
  sync_folder(layout.root);
  // The path goes through "current", so it starts whichever version the link names at that time.
  return layout.root / "current" / kExecutable;
}

}  // namespace qirvo::app_update
