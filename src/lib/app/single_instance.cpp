/*
 * Keeps one running instance per folder and passes the command line of a later start to it. A lock
 * file decides who is first: acquire() either takes the lock and listens on a Unix socket beside
 * it, or connects to that socket and sends its arguments. Each connection carries one JSON object
 * ended by a line feed and gets the line "ok" back. The holder answers on a thread that runs
 * serve() until release() stops it.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/dev_log.h"
#include "core/json.h"
#include "core/known_folders.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// Bounds what read_line() gathers from a peer that sends no line feed. It is tested before each
// recv(), so the text can pass it by less than one buffer.
constexpr size_t kMaxMessage = 256 * 1024;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// sun_path also has to hold the final NUL: with Linux's 108 bytes a path of 107 fits, and one of
// 108 is refused rather than cut short.
bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The limit holds for each single send or receive, not for a whole message. When it runs out the
// call fails with EAGAIN, which read_line() and write_all() report as false.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // Without MSG_NOSIGNAL, a peer that has closed its end would kill this process with SIGPIPE.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to the first line feed.
bool read_line(int fd, std::string& line) {
  line.clear();
  char buf[4096];
  while (line.size() < kMaxMessage) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.append(buf, static_cast<size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      // Bytes received after the line feed are dropped, which fits one line in each direction per
      // connection.
      line.resize(nl);
      return true;
    }
  }
  return false;
}

// Sends the hand-off; true once the running instance confirmed it.
bool hand_off(const fs::path& socket_path, const std::vector<std::string>& arguments,
              const std::string& working_folder) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeouts(fd, 5);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    Json message{{"arguments", arguments}, {"workingFolder", working_folder}};
    std::string reply;
    // JSON escapes line feeds inside strings, so the one added here ends the message. Arguments
    // that are not valid UTF-8 get replacement characters; the default handler would throw.
    ok = write_all(fd, message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n") &&
         read_line(fd, reply) && reply == "ok";
  }
  ::close(fd);
  return ok;
}

// Answers the descriptor that holds the lock, or -1 while it is held elsewhere; other failures
// throw. The lock lasts as long as the descriptor is open, so O_CLOEXEC keeps started programs
// from prolonging it. The file stays on disk: deleting it would let two processes lock two
// different files of the same name.
int try_lock(const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error(system_error("cannot open " + lock_path.string()));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  int err = errno;
  ::close(fd);
  if (err != EWOULDBLOCK) {
    errno = err;
    throw std::runtime_error(system_error("cannot lock " + lock_path.string()));
  }
  return -1;
}

int listen_on(const fs::path& socket_path) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) throw std::runtime_error("socket path too long: " + socket_path.string());
  // We hold the lock, so a socket file left here belongs to an ended instance.
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(system_error("cannot create socket"));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    // The text is made first because close() may change errno.
    std::string error = system_error("cannot listen on " + socket_path.string());
    ::close(fd);
    throw std::runtime_error(error);
  }
  ::chmod(socket_path.c_str(), 0600);
  return fd;
}

// A folder we created for ourselves: a real folder, ours, closed to others.
void check_private_folder(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) throw std::runtime_error(system_error("cannot inspect " + folder.string()));
  // A permission bit for group or others refuses the folder: 0700 passes, 0750 does not. lstat()
  // does not follow a link, so a link fails here too.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0)
    throw std::runtime_error("unsafe single-instance folder: " + folder.string());
}

}  // namespace

// "/instance.sock" adds 14 bytes, so with a 108-byte sun_path a folder path of 93 bytes is kept
// and one of 94 is exchanged for the folder in /tmp. The user id in the fallback names keeps users
// apart.
fs::path single_instance_folder() {
  fs::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    folder = fs::path(runtime) / known_folders::kIdentifier;
  } else {
    folder = known_folders::temp() / (std::string(known_folders::kIdentifier) + "-" + std::to_string(::getuid()));
  }
  // Keep the socket path within what sockaddr_un holds.
  if ((folder / "instance.sock").string().size() >= sizeof(sockaddr_un::sun_path))
    folder = fs::path("/tmp") / (std::string(known_folders::kIdentifier) + "-" + std::to_string(::getuid()));
  if (!known_folders::create_private_dir(folder))
    throw std::runtime_error("cannot create " + folder.string());
  check_private_folder(folder);
  return folder;
}

// Answers the owning object as Primary, or null as HandedOff once the running instance confirmed;
// throws when neither works before the deadline. The handler gets later hand-offs, not the
// arguments given here. The lock is tried first in every round, so this process takes over if the
// other one ends meanwhile.
std::unique_ptr<SingleInstance> SingleInstance::acquire(const fs::path& folder,
                                                        const std::vector<std::string>& arguments,
                                                        const std::string& working_folder, Handler handler,
                                                        Role* role) {
  const fs::path lock_path = folder / "instance.lock";
  const fs::path socket_path = folder / "instance.sock";
  // The running instance may be between taking the lock and listening, or
  // ending: keep trying both ways for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int lock_fd = try_lock(lock_path);
    if (lock_fd >= 0) {
      int listen_fd;
      try {
        listen_fd = listen_on(socket_path);
      } catch (...) {
        ::close(lock_fd);
        throw;
      }
      *role = Role::Primary;
      std::unique_ptr<SingleInstance> instance(
          new SingleInstance(lock_fd, listen_fd, socket_path, std::move(handler)));
      // The bare pointer stays valid because the destructor joins the thread before the members
      // go.
      instance->listener_ = std::thread([raw = instance.get()] { raw->serve(); });
      return instance;
    }
    if (hand_off(socket_path, arguments, working_folder)) {
      *role = Role::HandedOff;
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the running instance does not answer on " + socket_path.string());
    ::usleep(50 * 1000);
  }
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path, Handler handler)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), handler_(std::move(handler)) {}

SingleInstance::~SingleInstance() { release(); }

// The order matters: the thread is joined before its descriptor is closed, and the socket file is
// removed while the lock is still held. With the lock dropped first, a new instance could already
// have bound that path and would lose its socket file. The handler must not call this, since the
// listener thread would then join itself.
void SingleInstance::release() {
  if (stopping_.exchange(true)) return;
  // Wakes the blocked accept() of the listener thread.
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (listener_.joinable()) listener_.join();
  ::close(listen_fd_);
  ::unlink(socket_path_.c_str());
  ::close(lock_fd_);  // drops the lock
}

void SingleInstance::serve() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Once release() has shut the socket down, accept4() fails and the thread ends here.
      return;
    }
    // Only processes of this user may hand off (the folder is private too).
    ucred cred{};
    socklen_t len = sizeof cred;
    bool trusted = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    // Kept short because connections are served one at a time and a silent client holds up the
    // next.
    set_timeouts(fd, 2);
    std::string line;
    if (trusted && read_line(fd, line)) {
      // With exceptions off, bad JSON gives a discarded value, which is no object; the sender then
      // gets no "ok" and tries again until its deadline.
      Json message = Json::parse(line, nullptr, false);
      if (message.is_object()) {
        std::vector<std::string> arguments;
        std::string working_folder;
        if (auto it = message.find("arguments"); it != message.end() && it->is_array())
          for (const auto& a : *it)
            if (a.is_string()) arguments.push_back(a.get<std::string>());
        if (auto it = message.find("workingFolder"); it != message.end() && it->is_string())
          working_folder = it->get<std::string>();
        // Confirmed before the handler runs, so "ok" means received, not carried out.
        write_all(fd, "ok\n");
        try {
          if (handler_) handler_(std::move(arguments), std::move(working_folder));
        } catch (const std::exception& ex) {
          dev_warn("[single-instance]", std::string("hand-off handler failed: ") + ex.what());
        }
      }
    }
    ::close(fd);
  }
}

}  // namespace qirvo
