/*
 * Starts a dbus-daemon and a gnome-keyring-daemon as child processes, each with a temporary folder
 * of its own. Both constructors make the folder, spawn the daemon and then poll with dbus-send
 * until the expected bus name has an owner, so a constructed object is ready for use. If the
 * deadline passes they stop the child, remove the folder and throw. The bus has to exist first, as
 * the keyring takes its address from it.
 */
#include "support/private_secret_service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace qirvo::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kDbusSend = "/usr/bin/dbus-send";
constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";

fs::path make_temp_dir(const char* stem) {
  // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
  // string that then holds the result.
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Starts `argv` with `env`; stdin gets `input` (then EOF), stdout goes to
// `out_file` (or /dev/null), stderr to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
            const fs::path& out_file) {
  int in[2];
  // O_CLOEXEC keeps the pipe's write end out of the child, which would otherwise hold its own
  // stdin open and never see EOF. The copy made by adddup2 on descriptor 0 stays open.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  std::string out = out_file.empty() ? "/dev/null" : out_file.string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envp;
  // posix_spawn wants char* arrays ended by a null pointer. They point into argv and env, which
  // outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  // Written in one call, so input must stay small enough for the pipe's buffer; closing the write
  // end then gives the child its EOF.
  if (rc == 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void stop(pid_t& pid) {
  // The guard matters: kill with -1 would signal every process the user may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Waiting reaps the child and makes sure it is gone before the callers remove its folder.
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace

// dbus-send is required as well, because the constructor uses it to tell when the bus answers.
bool PrivateSessionBus::available() { return ::access(kDbusDaemon, X_OK) == 0 && ::access(kDbusSend, X_OK) == 0; }

PrivateSessionBus::PrivateSessionBus() : dir_(make_temp_dir("qirvo-bus")) {
  fs::path socket = dir_ / "bus";
  std::ofstream(dir_ / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
      << socket.string()
      << "</listen>\n  <policy context=\"default\">\n    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
  // With --nofork the spawned process remains the daemon itself, so pid_ is the one to stop later.
  pid_ =
      spawn({kDbusDaemon, "--config-file=" + (dir_ / "bus.conf").string(), "--nofork"}, {"PATH=/usr/bin:/bin"}, "", {});
  address_ = "unix:path=" + socket.string();
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    // The socket file alone does not prove that the daemon answers, so a query follows; testing
    // the file first avoids starting dbus-send too early.
    if (fs::exists(socket) && name_has_owner("org.freedesktop.DBus")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The destructor does not run when a constructor throws, so the child and the folder are cleaned
  // up here.
  stop(pid_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
  throw std::runtime_error("private dbus-daemon did not start");
}

PrivateSessionBus::~PrivateSessionBus() {
  stop(pid_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool PrivateSessionBus::name_has_owner(const std::string& name) const {
  fs::path out = dir_ / "dbus-send.out";
  // Each call truncates and refills the same dbus-send.out, so calls on one bus must not overlap.
  pid_t pid =
      spawn({kDbusSend, "--bus=" + address_, "--print-reply", "--reply-timeout=2000", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
            {"PATH=/usr/bin:/bin"}, "", out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit status is not looked at: a failed query prints no "boolean true" and so counts as no
  // owner.
  return read_file(out).find("boolean true") != std::string::npos;
}

bool PrivateKeyring::available() { return ::access(kKeyringDaemon, X_OK) == 0 && PrivateSessionBus::available(); }

// The reference is used only during construction, but the daemon stays connected to that bus, so
// the bus object should outlive this one.
PrivateKeyring::PrivateKeyring(const PrivateSessionBus& bus) : dir_(make_temp_dir("qirvo-keyring")) {
  fs::create_directories(dir_ / "data");
  fs::create_directories(dir_ / "run");
  fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  // --unlock reads the login password from stdin and creates the login
  // keyring (the default collection) on first use.
  pid_ = spawn({kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"},
               {"PATH=/usr/bin:/bin", "HOME=" + dir_.string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()},
               "throwaway-password", {});
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    // Owning this name shows that the secrets component is on the bus.
    if (bus.name_has_owner("org.freedesktop.secrets")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop(pid_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
  throw std::runtime_error("gnome-keyring-daemon did not take org.freedesktop.secrets");
}

PrivateKeyring::~PrivateKeyring() {
  stop(pid_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace qirvo::testing
