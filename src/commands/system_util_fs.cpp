// The file commands: plain access to the local file system for the pages.
// Paths are used as given. They run as `Serial` commands: one after another
// in call order, like UI commands, but on the file-work queue, so a 30 MB
// write does not stall the main loop.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "commands/system_util.h"
#include "core/durable_file.h"
#include "core/text_bytes.h"

namespace qirvo {
namespace fs = std::filesystem;

namespace {

// The text of a failed file-system operation: the system's message and the
// error number, "No such file or directory (os error 2)".
std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }
std::string os_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

class FileError : public std::runtime_error {
 public:
  explicit FileError(int err) : std::runtime_error(os_error(err)) {}
  explicit FileError(const std::error_code& ec) : std::runtime_error(os_error(ec)) {}
};

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string read_whole_file(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) throw FileError(errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw FileError(errno);
  if (S_ISDIR(st.st_mode)) throw FileError(EISDIR);
  std::string data;
  // The size is a hint only: files that grow or report 0 (/proc) still read whole.
  data.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(file.fd, data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  return data;
}

// ---- write_file_replacing ------------------------------------------------------

// Writes through an exclusive temporary file beside the target (see
// create_temp_beside), flushed to disk, then renamed over the target: a
// reader sees the old document or the new one, never a part. A failed rename
// is tried three times, 20 and 40 ms apart, before the temporary file is
// removed.
void write_file_replacing(const std::string& target, std::string_view bytes) {
  TempFile created = create_temp_beside(target);
  if (created.fd < 0) throw FileError(created.error);
  const std::string temp = created.path.string();
  {
    Fd file(created.fd);  // a new file is private to the user (0600)
    // The replacement keeps the permission bits of the file it replaces.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(file.fd, st.st_mode & 07777);
    if (!write_all(file.fd, bytes) || ::fsync(file.fd) != 0) {
      int err = errno;
      ::unlink(temp.c_str());  // a partial copy is of no use to anyone
      throw FileError(err);
    }
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      throw FileError(err);
    }
  }

  int err = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::rename(temp.c_str(), target.c_str()) == 0) {
      err = 0;
      break;
    }
    err = errno;
    if (attempt < 2) std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 20 + 20));
  }
  if (err != 0) {
    ::unlink(temp.c_str());
    throw FileError(err);
  }
  // The rename itself survives a crash only once the folder is synced.
  fs::path dir = fs::path(target).parent_path();
  Fd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) ::fsync(folder.fd);
}

// ---- the commands ----------------------------------------------------------------

Reply fs_is_file(CallContext& ctx) {
  struct stat st {};
  std::string path = ctx.args.text("path");
  return Reply::value(Json(::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)));
}

Reply fs_is_folder(CallContext& ctx) {
  struct stat st {};
  std::string path = ctx.args.text("path");
  return Reply::value(Json(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)));
}

Reply fs_read_dir(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throw FileError(errno);
  Json names = Json::array();
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A name that is not valid Unicode cannot travel as JSON text.
    if (is_valid_utf8(name)) names.push_back(std::move(name));
  }
  ::closedir(dir);
  return Reply::value(names);
}

Reply fs_copy_file(CallContext& ctx) {
  std::string src = ctx.args.text("src");
  std::string dest = ctx.args.text("dest");
  std::error_code ec;
  fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
  if (ec) throw FileError(ec);
  return Reply::null();
}

Reply fs_read_file(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  // Any encoding reads UTF-8: the value is not inspected.
  bool as_text = ctx.args.optional_text("encoding").has_value();
  std::string data = read_whole_file(path);
  if (!as_text) return Reply::bytes(std::move(data));
  if (!is_valid_utf8(data)) return Reply::error("stream did not contain valid UTF-8");
  return Reply::string(std::move(data));
}

Reply fs_read_head(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  std::uint64_t length = ctx.args.u64("length");
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) throw FileError(errno);
  // One read, as the callers sniff a header: what it delivers may be short.
  std::string buffer(static_cast<size_t>(std::min<std::uint64_t>(length, 65536)), '\0');
  ssize_t n;
  do n = ::read(file.fd, buffer.data(), buffer.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) throw FileError(errno);
  buffer.resize(static_cast<size_t>(n));
  return Reply::bytes(std::move(buffer));
}

Reply fs_write_file(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  const Json& content = ctx.args.json("content");
  bool is_binary = ctx.args.boolean("isBinary");
  if (content.is_array() && is_binary) {
    std::string bytes;
    bytes.reserve(content.size());
    for (const auto& e : content)
      if (e.is_number_unsigned()) bytes.push_back(static_cast<char>(e.get<std::uint64_t>() & 0xff));
    write_file_replacing(path, bytes);
  } else if (content.is_string()) {
    write_file_replacing(path, content.get_ref<const std::string&>());
  } else {
    return Reply::error("Invalid content format");
  }
  return Reply::null();
}

Reply fs_create_exclusive(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return Reply::value(Json(false));
    throw FileError(errno);
  }
  ::close(fd);
  return Reply::value(Json(true));
}

// With `exclusive`, the one folder is created (0700, its parent must exist)
// and an existing entry of that name, a link included, is an error: the
// caller owns what it then finds inside.
Reply fs_mkdir(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  if (ctx.args.optional_boolean("exclusive").value_or(false)) {
    if (::mkdir(path.c_str(), 0700) != 0) throw FileError(errno);
    return Reply::null();
  }
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw FileError(ec);
  return Reply::null();
}

// What is at a path without following a final link: {kind, size, link};
// `kind` ("file", "folder" or "other") and `size` are those of the link's
// target for a link; null when nothing is there.
Reply fs_stat(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  struct stat self {};
  if (::lstat(path.c_str(), &self) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Reply::null();
    throw FileError(errno);
  }
  bool link = S_ISLNK(self.st_mode);
  struct stat target = self;
  if (link && ::stat(path.c_str(), &target) != 0)
    return Reply::value(Json{{"kind", "other"}, {"size", 0}, {"link", true}});
  const char* kind = S_ISREG(target.st_mode) ? "file" : S_ISDIR(target.st_mode) ? "folder" : "other";
  return Reply::value(Json{{"kind", kind}, {"size", static_cast<std::uint64_t>(target.st_size)}, {"link", link}});
}

Reply fs_remove(CallContext& ctx) {
  std::string path = ctx.args.text("path");
  struct stat target {};
  struct stat self {};
  if (::stat(path.c_str(), &target) != 0) return Reply::null();  // nothing there (or a dangling link)
  if (::lstat(path.c_str(), &self) != 0) throw FileError(errno);
  if (S_ISDIR(target.st_mode) && !S_ISLNK(self.st_mode)) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) throw FileError(ec);
  } else if (S_ISDIR(target.st_mode) || S_ISREG(target.st_mode)) {
    // A file, or a link to a file or folder: the link goes, its target stays.
    if (::unlink(path.c_str()) != 0) throw FileError(errno);
  }
  return Reply::null();
}

Reply fs_rename(CallContext& ctx) {
  std::string src = ctx.args.text("src");
  std::string dest = ctx.args.text("dest");
  if (::rename(src.c_str(), dest.c_str()) != 0) throw FileError(errno);
  return Reply::null();
}

}  // namespace

namespace detail {

void register_fs_commands(CommandTable& table) {
  table.add("fs_is_file", Runs::Serial, fs_is_file);
  table.add("fs_is_folder", Runs::Serial, fs_is_folder);
  table.add("fs_read_dir", Runs::Serial, fs_read_dir);
  table.add("fs_copy_file", Runs::Serial, fs_copy_file);
  table.add("fs_read_file", Runs::Serial, fs_read_file);
  table.add("fs_read_head", Runs::Serial, fs_read_head);
  table.add("fs_write_file", Runs::Serial, fs_write_file);
  table.add("fs_create_exclusive", Runs::Serial, fs_create_exclusive);
  table.add("fs_mkdir", Runs::Serial, fs_mkdir);
  table.add("fs_stat", Runs::Serial, fs_stat);
  table.add("fs_remove", Runs::Serial, fs_remove);
  table.add("fs_rename", Runs::Serial, fs_rename);
}

}  // namespace detail
}  // namespace qirvo
