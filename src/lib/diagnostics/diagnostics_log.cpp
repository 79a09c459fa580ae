/*
 * Keeps a log of JSON lines in three files and returns them as one export text. An entry is
 * serialised first, then appended under a process-wide lock to the current file, which is rotated
 * beforehand when the line would push it past the limit. Reading and clearing take the same lock,
 * so neither sees a rotation halfway. Failures come back as short texts for the caller to show,
 * except in the native writer, which drops them.
 */
#include "diagnostics/diagnostics_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <vector>

#include "core/durable_file.h"
#include "core/known_folders.h"
#include "core/text_bytes.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockBroken = "日志文件锁不可用";
constexpr const char* kNoLogDir = "无法获取日志目录";

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "x86";
#else
constexpr const char* kArch = "unknown";
#endif

// LOG_LOCK. A holder that leaves by an exception may have left the files
// half-rotated; the lock is then marked broken and every later append, read
// and clear refuses to touch the files.
struct LogLock {
  // Not recursive: code that runs while a LogLockHold is alive must not append, read or clear, or
  // it would wait for itself.
  std::mutex mutex;
  // Nothing sets this back to false, so after one such exception the log stays closed until the
  // process ends.
  bool broken = false;  // guarded by mutex
};

// A function-local static is built on first use, and the language makes that thread-safe, so
// logging works even during the start-up of other statics.
LogLock& log_lock() {
  static LogLock lock;
  return lock;
}

class LogLockHold {
 public:
  // Remembers how many exceptions are already in flight. A hold taken inside a destructor during
  // unwinding starts at 1, for example, and only a count of 2 at its end marks the lock broken.
  LogLockHold() : guard_(log_lock().mutex), exceptions_(std::uncaught_exceptions()) {}
  ~LogLockHold() {
    // The destructor body runs before guard_ is destroyed, so the flag is written while the mutex
    // is still held.
    if (std::uncaught_exceptions() > exceptions_) log_lock().broken = true;
  }
  bool broken() const { return log_lock().broken; }

 private:
  std::lock_guard<std::mutex> guard_;
  int exceptions_;
};

// A system clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a
// huge unsigned value.
std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool has_metadata(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Rotation: playback.2.log goes, 1 becomes 2, 0 becomes 1. Stops at the first
// failure; the next oversized append runs it again from the start.
bool rotate(const fs::path& dir) {
  // The older pair has to go first: moving 0 to 1 before 1 has become 2 would cost the contents of
  // playback.1.log.
  const unsigned pairs[2][2] = {{1, 2}, {0, 1}};
  for (const auto& pair : pairs) {
    fs::path from = log_file_path(dir, pair[0]);
    fs::path to = log_file_path(dir, pair[1]);
    if (has_metadata(to) && ::unlink(to.c_str()) != 0) return false;
    if (has_metadata(from) && ::rename(from.c_str(), to.c_str()) != 0) return false;
  }
  return true;
}

enum class ReadResult { Ok, Missing, Failed };

// Appends the file's bytes to `out`. Missing is kept apart from Failed because a log that has not
// been rotated yet has no older files, which is no error. After Failed, `out` may hold part of the
// file.
ReadResult read_whole(const fs::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any byte arrived, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::Ok;
}

}  // namespace

std::optional<fs::path> log_dir() {
  auto base = known_folders::roaming_app_data();
  if (!base) return std::nullopt;
  return *base / known_folders::kAppFolder / "logs";
}

fs::path log_file_path(const fs::path& dir, unsigned index) {
  if (index == 0) return dir / "playback.log";
  return dir / ("playback." + std::to_string(index) + ".log");
}

std::optional<std::string> append_log_entry(Json entry) {
  // Serialised before the lock is taken; keys come out sorted (Json keeps
  // object members in byte order). Native callers may hand over bytes that
  // are not UTF-8 (a file name, a header): they become U+FFFD rather than
  // costing the whole line.
  std::string line;
  try {
    // The replace handler matters here: the default one throws on ill-formed UTF-8, and the entry
    // would be lost as a serialisation failure.
    line = entry.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The limit applies to the serialised text without its newline, so 16384 bytes still pass and
    // 16385 are replaced by a small record that keeps only the size.
    if (line.size() > kMaxLogEntryBytes) {
      Json record{{"event", "entry-too-large"},
                  {"originalBytes", line.size()},
                  {"source", "diagnostics"},
                  {"timestampMs", now_ms()}};
      line = record.dump();
    }
  } catch (const std::exception&) {
    return "日志序列化失败";
  }
  // Added before the size check below, so that the newline counts towards the file limit and goes
  // out in the same write_all call as the entry.
  line.push_back('\n');

  LogLockHold hold;
  if (hold.broken()) return kLockBroken;
  auto dir = log_dir();
  if (!dir) return kNoLogDir;
  // The application folder comes first, then the logs folder inside it.
  if (!known_folders::create_private_dir(dir->parent_path()) || !known_folders::create_private_dir(*dir))
    return "无法创建日志目录";

  fs::path current = log_file_path(*dir, 0);
  struct stat st {};
  // A file that cannot be examined, normally because it does not exist yet, counts as empty.
  std::uintmax_t size = ::stat(current.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  // With 1,040,000 bytes in the file, a line of 10,000 would make 1,050,000, more than 1,048,576,
  // so the file is rotated first and the line opens a new one. A sum equal to the limit still
  // fits.
  if (size + line.size() > kMaxLogFileBytes && !rotate(*dir)) return "日志轮转失败";

  int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return "无法写入日志文件";
  bool written = write_all(fd, line);
  // close can report a write error that write did not, so its result counts as well.
  if (::close(fd) != 0) written = false;
  if (!written) return "无法写入日志文件";
  return std::nullopt;
}

void write_native_log(const std::string& level, const std::string& event, Json fields) {
  try {
    Json entry{{"event", event},     {"fields", std::move(fields)},
               {"level", level},     {"processId", static_cast<std::uint64_t>(::getpid())},
               {"source", "native"}, {"timestampMs", now_ms()}};
    (void)append_log_entry(std::move(entry));
  } catch (...) {
    // Dropped without a trace: the log must never take its writer down.
  }
}

std::optional<DiagnosticLogs> read_diagnostic_logs(const Json& header, std::string* error) {
  auto fail = [error](const char* text) -> std::optional<DiagnosticLogs> {
    if (error) *error = text;
    return std::nullopt;
  };
  LogLockHold hold;
  if (hold.broken()) return fail(kLockBroken);
  DiagnosticLogs logs;
  // An exception thrown from here on would mark the lock broken, so bad bytes in the header are
  // replaced rather than thrown on.
  logs.content = header.dump(-1, ' ', false, Json::error_handler_t::replace);
  logs.content.push_back('\n');
  auto dir = log_dir();
  if (!dir) return fail(kNoLogDir);
  // Highest index first, which puts the entries in the order they were written.
  for (unsigned index : {2u, 1u, 0u}) {
    std::string bytes;
    switch (read_whole(log_file_path(*dir, index), bytes)) {
      case ReadResult::Missing: break;
      case ReadResult::Failed: return fail("无法读取日志文件");
      // Each file is repaired on its own, so a sequence cut off at the end of one cannot merge
      // with the first bytes of the next.
      case ReadResult::Ok: logs.content += utf8_lossy(bytes); break;
    }
  }
  logs.path = utf8_lossy(log_file_path(*dir, 0).string());
  return logs;
}

std::optional<std::string> clear_log_files() {
  LogLockHold hold;
  if (hold.broken()) return kLockBroken;
  auto dir = log_dir();
  if (!dir) return kNoLogDir;
  for (unsigned index : {0u, 1u, 2u}) {
    fs::path path = log_file_path(*dir, index);
    // A file that is already gone counts as cleared. Any other failure ends the loop and leaves
    // the remaining files in place.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return "无法清空日志文件";
  }
  return std::nullopt;
}

const char* build_os() { return "linux"; }
const char* build_arch() { return kArch; }

Json environment_header() {
  return Json{{"arch", build_arch()},    {"event", "export-environment"},
              {"os", build_os()},        {"processId", static_cast<std::uint64_t>(::getpid())},
              {"source", "diagnostics"}, {"timestampMs", now_ms()},
              {"version", QIRVO_VERSION}};
}

}  // namespace qirvo
