/*
 * Replaces files through a randomly named sibling that is written, synced and renamed into place.
 * write_file_durably drives the steps, taking its descriptor from create_temp_beside and pushing
 * the bytes through write_all. The name pattern is shared with temp_file_target, which lets
 * remove_stale_temp_files recognise leftovers, so a change to the pattern must be made in both
 * places.
 */
#include "core/durable_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qirvo {

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write, say 4096 of 10000 bytes, leaves 5904 for the next round.
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

constexpr std::string_view kTempSuffix = ".qirvo-tmp";
constexpr std::size_t kRandomDigits = 16;

}  // namespace

std::optional<std::string_view> temp_file_target(std::string_view name) {
  // The extra 2 are the dot before the digits and at least one character of target name. In
  // a.0123456789abcdef.qirvo-tmp, 28 characters, the digits start at 2 and the result is a.
  if (name.size() < kTempSuffix.size() + kRandomDigits + 2) return std::nullopt;
  if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return std::nullopt;
  const std::size_t digits = name.size() - kTempSuffix.size() - kRandomDigits;
  if (name[digits - 1] != '.') return std::nullopt;
  for (std::size_t i = digits; i < digits + kRandomDigits; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
      return std::nullopt;
  return name.substr(0, digits - 1);
}

TempFile create_temp_beside(const std::filesystem::path& target) {
  TempFile temp;
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char raw[kRandomDigits / 2];
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
      temp.error = errno ? errno : EIO;
      return temp;
    }
    char hex[kRandomDigits + 1];
    // Each call writes two digits and a NUL that the next overwrites; the last NUL lands in
    // hex[16].
    for (std::size_t i = 0; i < sizeof raw; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
    temp.path = target.string() + "." + hex + std::string(kTempSuffix);
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // error may still hold EEXIST from an earlier attempt here, so callers test fd.
    if (temp.fd >= 0) return temp;
    temp.error = errno;
    if (errno != EEXIST) return temp;
  }
  return temp;
}

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  auto sweep = [&removed](const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const auto status = it->symlink_status(ec);
      if (ec || fs::is_directory(status)) continue;
      if (is_temp_file_name(it->path().filename().string()) && ::unlink(it->path().c_str()) == 0) ++removed;
    }
  };
  sweep(folder);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (fs::is_directory(it->symlink_status(kind))) sweep(it->path());  // never through a link
  }
  return removed;
}

WriteResult write_file_durably(const std::filesystem::path& target, std::string_view bytes) {
  auto fail = [](int err) { return WriteResult{false, std::strerror(err)}; };

  TempFile temp = create_temp_beside(target);
  if (temp.fd < 0) return fail(temp.error);
  const int fd = temp.fd;
  const std::filesystem::path& tmp = temp.path;
  // Keep an existing target's permission bits on the replacement.
  struct stat st {};
  // Done before the rename, so the target does not appear with the temporary file's 0600 first.
  if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    // Saved first, since close and unlink can overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(err);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(err);
  }
  std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already taken effect, so failing to open or sync the folder does not turn the
  // result into an error.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace qirvo
