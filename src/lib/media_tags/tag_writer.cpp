#include "media_tags/tag_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "core/durable_file.h"

namespace qirvo::media_tags {

namespace {

std::string os_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// The cause of a failed change to the disk, when it is one a person can act
// on: no right to change the file, a read-only file system, a full disk.
std::optional<std::string> cause_text(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "没有修改此文件的权限";
    case EROFS: return "文件所在的磁盘是只读的，无法修改";
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足，无法写入";
    default: return std::nullopt;
  }
}

// A step of the write that failed: the cause's text when it names one, else
// the step and the system's text.
std::string write_failure(const char* step, int err) {
  if (auto cause = cause_text(err)) return *cause;
  return os_text(step, err);
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The working copies of the writes running in this process. Creating a copy
// and adding it here happen under the lock, and so does a sweep's test and
// removal, so a sweep never takes a copy that is still being written. (One
// instance of the program runs at a time; there is no other writer.)
std::mutex g_live_mutex;
std::set<std::string> g_live_copies;

// The working copy of one write: registered while it lives, removed unless
// it was renamed into place.
class WorkCopy {
 public:
  explicit WorkCopy(const std::string& target) {
    std::lock_guard lock(g_live_mutex);
    TempFile temp = create_temp_beside(target);
    if (temp.fd < 0) throw TagError(write_failure("无法创建临时文件", temp.error));
    fd_ = temp.fd;
    path_ = temp.path.string();
    g_live_copies.insert(path_);
  }
  ~WorkCopy() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
    std::lock_guard lock(g_live_mutex);
    g_live_copies.erase(path_);
  }
  WorkCopy(const WorkCopy&) = delete;
  WorkCopy& operator=(const WorkCopy&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  void close() {
    ::close(fd_);
    fd_ = -1;
  }
  void keep() { kept_ = true; }

 private:
  int fd_ = -1;
  std::string path_;
  bool kept_ = false;
};

void copy_file(const std::string& from, int out) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw TagError(os_text("无法打开文件", errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw TagError(os_text("无法读取文件信息", errno));
  if (::fchmod(out, st.st_mode & 07777) != 0) throw TagError(write_failure("无法创建临时文件", errno));
  // copy_file_range lets the file system share or copy the blocks without a
  // trip through user space; sendfile where it cannot.
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in.fd, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      n = ::sendfile(out, in.fd, nullptr, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw TagError(write_failure("无法复制文件", n < 0 ? errno : EIO));
    left -= n;
  }
}

void sync_path(const std::string& path, int flags) {
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) throw TagError(write_failure("无法写入磁盘", errno));
}

// The file a write replaces: `path` itself, or the file a symbolic link at
// `path` leads to (through any chain of links). It must be a regular file
// the user may write, in a folder the user may write (the copy is made and
// renamed there). A missing `path` is left to the reader, whose text says so.
std::string write_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path;
  std::string target = path;
  if (S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
      if (errno == ENOENT) throw TagError("链接指向的文件不存在: " + path);
      throw TagError(os_text("无法解析链接", errno) + ": " + path);
    }
    target = resolved;
    std::free(resolved);
    if (::stat(target.c_str(), &st) != 0) throw TagError("链接指向的文件不存在: " + path);
  }
  if (!S_ISREG(st.st_mode)) throw TagError("不是普通文件，无法写入标签: " + target);
  // The text follows the cause the system gives (a read-only file system
  // refuses root too).
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 ||
      ::faccessat(AT_FDCWD, folder_of(target).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    throw TagError(write_failure("无法修改此文件", errno) + ": " + target);
  return target;
}

// The name of a working copy: a temporary file of the program's pattern made
// beside an audio file. Temporary files of other writes (settings, cover
// cache, documents) never match, so a sweep of a folder that holds them
// (a scan of the home folder) cannot take them while they are written.
bool is_tag_copy_name(std::string_view name) {
  const auto target = temp_file_target(name);
  return target && is_audio_file_name(*target);
}

// Removes `path` when it is a leftover: a regular file, not the copy of a
// running write.
bool remove_if_stale(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard lock(g_live_mutex);
  if (g_live_copies.count(path)) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

std::size_t remove_stale_tag_copies(const std::vector<std::string>& paths) {
  std::size_t removed = 0;
  for (const auto& path : paths) {
    const auto slash = path.find_last_of('/');
    if (is_tag_copy_name(slash == std::string::npos ? path : std::string_view(path).substr(slash + 1)) &&
        remove_if_stale(path))
      ++removed;
  }
  return removed;
}

std::size_t remove_stale_tag_copies(const std::string& folder) {
  std::vector<std::string> candidates;
  if (DIR* dir = ::opendir(folder.c_str())) {
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (dirent* entry = ::readdir(dir))
      if (is_tag_copy_name(entry->d_name)) candidates.push_back(prefix + entry->d_name);
    ::closedir(dir);
  }
  return remove_stale_tag_copies(candidates);
}

void write_audio_tags(const std::string& path, const TagEdit& edit, void (*before_rename)(const std::string&)) {
  const std::string target = write_target(path);
  // Read the original first: an unreadable file fails before any copy exists.
  std::int64_t duration = 0;
  {
    auto original = open_audio_file(target, path);
    duration = original->duration_ms();
  }

  const std::string folder = folder_of(target);
  remove_stale_tag_copies(folder);
  WorkCopy copy(target);
  copy_file(target, copy.fd());
  copy.close();
  {
    auto file = open_audio_file(copy.path(), path);
    auto* tag = file->primary_tag(true);
    if (!tag) throw TagError("无法创建标签容器");
    if (edit.lyrics) set_lyric_text(tag, *edit.lyrics);
    if (edit.cover) file->replace_front_cover(*edit.cover);
    errno = 0;
    if (!file->save()) {
      const auto cause = cause_text(errno);
      throw TagError((cause ? *cause : std::string("无法写入标签")) + ": " + path);
    }
  }
  {
    // The check: the tagged copy parses as the same format and keeps its
    // sound (the duration the reader reports is that of the stream).
    std::unique_ptr<AudioFile> check;
    try {
      check = open_audio_file(copy.path(), path);
    } catch (const TagError&) {
      throw TagError("写入后的文件无法解析: " + path);
    }
    if (std::llabs(check->duration_ms() - duration) > 1) throw TagError("写入后的文件时长不符: " + path);
  }
  sync_path(copy.path(), O_RDONLY);
  if (before_rename) before_rename(copy.path());
  if (::rename(copy.path().c_str(), target.c_str()) != 0) throw TagError(write_failure("无法替换文件", errno));
  copy.keep();
  try {
    sync_path(folder, O_RDONLY | O_DIRECTORY);
  } catch (const TagError&) {
    // The new file is in place; only its durability across a power cut is
    // uncertain, which is no reason to report the write as failed.
  }
}

}  // namespace qirvo::media_tags
