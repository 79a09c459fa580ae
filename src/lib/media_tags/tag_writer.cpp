#include "media_tags/tag_writer.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qirvo::media_tags {

namespace {

std::atomic<unsigned> g_copy_counter{0};

std::string os_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Removes the working copy unless released.
struct CopyGuard {
  std::string path;
  bool keep = false;
  ~CopyGuard() {
    if (!keep) ::unlink(path.c_str());
  }
};

void copy_file(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw TagError(os_text("无法打开文件", errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw TagError(os_text("无法读取文件信息", errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.fd < 0) throw TagError(os_text("无法创建临时文件", errno));
  // copy_file_range lets the file system share or copy the blocks without a
  // trip through user space; sendfile where it cannot.
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      n = ::sendfile(out.fd, in.fd, nullptr, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw TagError(os_text("无法复制文件", n < 0 ? errno : EIO));
    left -= n;
  }
}

void sync_path(const std::string& path, int flags) {
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) throw TagError(os_text("无法写入磁盘", errno));
}

}  // namespace

std::string tag_work_copy_path(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(g_copy_counter.fetch_add(1)) +
         ".tagging";
}

void write_audio_tags(const std::string& path, const TagEdit& edit, void (*before_rename)(const std::string&)) {
  // Read the original first: an unreadable file fails before any copy exists.
  std::int64_t duration = 0;
  {
    auto original = open_audio_file(path);
    duration = original->duration_ms();
  }

  CopyGuard copy{tag_work_copy_path(path)};
  copy_file(path, copy.path);
  {
    auto file = open_audio_file(copy.path, path);
    auto* tag = file->primary_tag(true);
    if (!tag) throw TagError("无法创建标签容器");
    if (edit.lyrics) set_lyric_text(tag, *edit.lyrics);
    if (edit.cover) file->replace_front_cover(*edit.cover);
    if (!file->save()) throw TagError("无法写入标签: " + path);
  }
  {
    // The check: the tagged copy parses as the same format and keeps its
    // sound (the duration the reader reports is that of the stream).
    std::unique_ptr<AudioFile> check;
    try {
      check = open_audio_file(copy.path, path);
    } catch (const TagError&) {
      throw TagError("写入后的文件无法解析: " + path);
    }
    if (std::llabs(check->duration_ms() - duration) > 1) throw TagError("写入后的文件时长不符: " + path);
  }
  sync_path(copy.path, O_RDONLY);
  if (before_rename) before_rename(copy.path);
  if (::rename(copy.path.c_str(), path.c_str()) != 0) throw TagError(os_text("无法替换文件", errno));
  copy.keep = true;
  const auto slash = path.find_last_of('/');
  try {
    sync_path(slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash)), O_RDONLY | O_DIRECTORY);
  } catch (const TagError&) {
    // The new file is in place; only its durability across a power cut is
    // uncertain, which is no reason to report the write as failed.
  }
}

}  // namespace qirvo::media_tags
