/*
 * Settles which process is the running instance and passes a later start's arguments to it.
 * acquire() tries a file lock; the holder binds a UNIX socket and runs serve() on a thread, while
 * a process that finds the lock taken connects there, sends one JSON object ended by a line feed
 * and waits for "ok". The lock alone decides who is primary, so the socket file is replaced only
 * while the lock is held. release() ends the thread before it closes what the thread uses.
 */
#include "startup/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "core/dev_log.h"
#include "core/json.h"
#include "core/known_folders.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// Limits a message on both sides while no line feed has come. The size is tested between reads, so
// a buffer can pass it by a little less than one 4096-byte read.
constexpr size_t kMaxMessage = 256 * 1024;

// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failure and this.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// False when the path and its ending zero do not fit: with Linux's 108-byte sun_path, 107 bytes
// pass and 108 do not.
bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The limit holds for each single send or receive, not for the whole exchange. A call that runs
// out of time fails, and write_all() and read_line() then answer false.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer
    // that has gone into an error return; the default SIGPIPE would end the process.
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
    // Zero means the peer closed before a line feed came; a partial line counts as a failure.
    if (n <= 0) return false;
    line.append(buf, static_cast<size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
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
    // An argument need not be valid UTF-8, and dump() would throw on such bytes without the
    // replace handler. Line feeds inside strings are written as escapes, so the one added here is
    // the only one in the message.
    ok = write_all(fd, message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n") && read_line(fd, reply) &&
         reply == "ok";
  }
  ::close(fd);
  return ok;
}

// Answers the locked descriptor, or -1 when another process holds the lock; other failures throw.
// The lock lasts as long as the descriptor stays open, so the kernel drops it even when the
// process crashes. The file is left in place on release: deleting it could let two processes lock
// two different files of the same name.
int try_lock(const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error(system_error("cannot open " + lock_path.string()));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  // close() may overwrite errno, so the value is kept and put back for system_error().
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
    // The text is built before close(), which may change errno.
    std::string error = system_error("cannot listen on " + socket_path.string());
    ::close(fd);
    throw std::runtime_error(error);
  }
  ::chmod(socket_path.c_str(), 0600);
  return fd;
}

// A folder we created for ourselves: a real folder, ours, closed to others.
void check_private_folder(const fs::path& folder) {
  // lstat() looks at a symbolic link itself, so a link to a folder fails the folder test below.
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) throw std::runtime_error(system_error("cannot inspect " + folder.string()));
  // The mask picks the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 0050 and
  // throws.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0)
    throw std::runtime_error("unsafe single-instance folder: " + folder.string());
}

}  // namespace

fs::path single_instance_folder() {
  fs::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to the temp folder, where the user id in the
  // name keeps users apart.
  if (runtime && runtime[0] == '/') {
    folder = fs::path(runtime) / known_folders::kIdentifier;
  } else {
    folder = known_folders::temp() / (std::string(known_folders::kIdentifier) + "-" + std::to_string(::getuid()));
  }
  // Keep the socket path within what sockaddr_un holds.
  if ((folder / "instance.sock").string().size() >= sizeof(sockaddr_un::sun_path))
    folder = fs::path("/tmp") / (std::string(known_folders::kIdentifier) + "-" + std::to_string(::getuid()));
  if (!known_folders::create_private_dir(folder)) throw std::runtime_error("cannot create " + folder.string());
  check_private_folder(folder);
  return folder;
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const fs::path& folder,
                                                        const std::vector<std::string>& arguments,
                                                        const std::string& working_folder, Handler handler,
                                                        Role* role) {
  const fs::path lock_path = folder / "instance.lock";
  const fs::path socket_path = folder / "instance.sock";
  // The running instance may be between taking the lock and listening, or
  // ending: keep trying both ways for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each round tries the lock, then the hand-off, then pauses 50 ms. If the running instance is
  // just ending, the hand-off fails and a later round gets the lock. The deadline is tested only
  // after a failed hand-off, so both ways are tried at least once.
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
      std::unique_ptr<SingleInstance> instance(new SingleInstance(lock_fd, listen_fd, socket_path, std::move(handler)));
      // The thread starts once the object is fully built. Its raw pointer stays valid when the
      // unique_ptr moves to the caller, and the destructor joins the thread before the members go.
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

// Must not be called from the handler: that runs on the listener thread, which this function
// joins.
void SingleInstance::release() {
  // A repeated call does nothing, so the destructor can follow an explicit release. The flag is
  // set before the shutdown so that the woken thread sees it.
  if (stopping_.exchange(true)) return;
  // Wakes the blocked accept() of the listener thread.
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The thread still uses the descriptors until it is joined. The socket file is removed before
  // the lock is dropped; afterwards a successor could have bound its own socket at this path, and
  // the unlink would remove that one.
  if (listener_.joinable()) listener_.join();
  ::close(listen_fd_);
  ::unlink(socket_path_.c_str());
  ::close(lock_fd_);  // drops the lock
}

namespace {

// How long a later start may take for its whole hand-off message, from its
// connection, and how many hand-offs are read at once (beyond, the oldest
// connection is dropped). A slow or silent client can hold neither a real
// second start nor the listener.
constexpr auto kHandOffDeadline = std::chrono::seconds(2);
constexpr std::size_t kMaxHandOffs = 16;

// Does not close fd by itself: an entry is removed through drop(), which closes it first.
struct HandOffConnection {
  int fd;
  // Set once at accept; bytes that arrive later do not extend it.
  std::chrono::steady_clock::time_point deadline;
  std::string buffer;
};

// The arguments and working folder of one complete message line.
std::optional<std::pair<std::vector<std::string>, std::string>> read_hand_off(const std::string& line) {
  Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  std::vector<std::string> arguments;
  std::string working_folder;
  if (auto it = message.find("arguments"); it != message.end() && it->is_array())
    for (const auto& a : *it)
      if (a.is_string()) arguments.push_back(a.get<std::string>());
  if (auto it = message.find("workingFolder"); it != message.end() && it->is_string())
    working_folder = it->get<std::string>();
  // Missing or wrongly typed fields are left out instead of failing the message:
  // {"arguments":["a",1]} gives the single argument "a" and an empty folder.
  return std::make_pair(std::move(arguments), std::move(working_folder));
}

}  // namespace

void SingleInstance::serve() {
  using Clock = std::chrono::steady_clock;
  std::vector<HandOffConnection> connections;  // oldest first
  std::vector<pollfd> polled;
  auto drop = [&](std::size_t i) {
    ::close(connections[i].fd);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (!stopping_) {
    const auto now = Clock::now();
    // Going from the back, an erased entry does not shift those still to be visited.
    for (std::size_t i = connections.size(); i-- > 0;)
      if (connections[i].deadline <= now) drop(i);
    int timeout_ms = -1;
    for (const auto& c : connections) {
      // Rounded up, because 0.4 ms cut to 0 would make poll() return at once, again and again,
      // until the deadline passed. With no connections the timeout stays -1 and poll() waits
      // without limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
    }
    polled.assign(1, pollfd{listen_fd_, POLLIN, 0});
    for (const auto& c : connections) polled.push_back(pollfd{c.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Each connection is read as its bytes come; one never waits for another.
    for (std::size_t i = connections.size(); i-- > 0;) {
      // Slot 0 is the listener, so connection i sits in slot i + 1. Dropping entries from the back
      // keeps this true for the lower ones.
      if (!polled[i + 1].revents) continue;
      auto& c = connections[i];
      char buf[4096];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        drop(i);
        continue;
      }
      c.buffer.append(buf, static_cast<std::size_t>(n));
      const auto nl = c.buffer.find('\n');
      if (nl == std::string::npos) {
        if (c.buffer.size() >= kMaxMessage) drop(i);
        continue;
      }
      auto hand_off = read_hand_off(c.buffer.substr(0, nl));
      // "ok" goes out before the handler runs, so the sender need not wait for it. A line that is
      // no JSON object gets no answer, and the sender's hand_off() answers false.
      if (hand_off) {
        (void)::send(c.fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
        try {
          if (handler_) handler_(std::move(hand_off->first), std::move(hand_off->second));
        } catch (const std::exception& ex) {
          dev_warn("[single-instance]", std::string("hand-off handler failed: ") + ex.what());
        }
      }
      drop(i);
    }
    // New connections are taken last, since adding or dropping entries earlier would break their
    // match with the polled slots.
    if (!polled[0].revents) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      break;
    }
    // Only processes of this user may hand off (the folder is private too).
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    // Entries are appended on arrival, so index 0 is the oldest.
    if (connections.size() >= kMaxHandOffs) drop(0);
    connections.push_back(HandOffConnection{fd, Clock::now() + kHandOffDeadline, {}});
  }
  for (const auto& c : connections) ::close(c.fd);
}

}  // namespace qirvo
