/*
 * Drives an external shell script that starts and stops a WebDAV server, and reads what the server
 * leaves on disk. The constructor creates a folder, runs the script's start command and takes the
 * URL and port from the line it prints; the destructor runs the stop command on the same folder
 * and then deletes it. In between, file() and the log methods read that folder directly, without
 * going through the server.
 */
#include "support/webdav_server_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_home.h"

extern char** environ;

namespace qirvo::testing {
namespace {

std::filesystem::path script() {
  const char* source = std::getenv("QIRVO_TEST_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests" / "support" / "webdav-server.sh";
}

// Runs the script with `args` and the account in its environment; answers its
// standard output, throws when it fails.
std::string run_script(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  // Both pipe ends close on exec; only the dup2 copy on descriptor 1 survives in the child.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string path = script().string();
  std::vector<char*> argv{const_cast<char*>("/bin/bash"), const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const auto& e : extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buffer[512];
    // Reading ends only when every holder of the write end has closed it, so the parent closes its
    // own copy first. Reading before waitpid keeps a script with much output from blocking on a
    // full pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  }
  ::close(out[0]);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(path + " " + args.at(0) + " failed");
  return text;
}

// In "url=U port=8080" the key "port" gives "8080": the value runs from the equals sign to the
// next space, newline or the end. A missing key gives an empty string, and for the port the
// caller's stoi then throws.
std::string field(const std::string& line, const std::string& key) {
  const auto at = line.find(key + "=");
  if (at == std::string::npos) return "";
  const auto from = at + key.size() + 1;
  return line.substr(from, line.find_first_of(" \n", from) - from);
}

}  // namespace

bool WebDavServerProcess::available() {
  return ::access("/usr/bin/rclone", X_OK) == 0 && ::access("/usr/sbin/apache2", X_OK) == 0 &&
         std::filesystem::exists(script());
}

WebDavServerProcess::WebDavServerProcess(Options options) : options_(std::move(options)) {
  // Directly in the temporary folder: Apache's own user must reach it.
  std::string pattern = (std::filesystem::temp_directory_path() / "qirvo-webdav-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  std::vector<std::string> args{"start", name(options_.kind), dir_.string(), "--address", options_.address};
  if (options_.tls) {
    args.insert(args.end(), {"--tls", options_.tls->server_cert.string(), options_.tls->server_key.string()});
  }
  try {
    const std::string line = run_script(args, {"WEBDAV_USER=" + options_.user, "WEBDAV_PASSWORD=" + options_.password});
    url_ = field(line, "url");
    port_ = static_cast<std::uint16_t>(std::stoi(field(line, "port")));
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder is removed here
    // before the error goes on.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw;
  }
}

WebDavServerProcess::~WebDavServerProcess() {
  // An exception leaving a destructor would end the test program, so a failed stop is swallowed.
  try {
    run_script({"stop", dir_.string()}, {});
  } catch (...) {
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::optional<std::string> WebDavServerProcess::file(const std::string& path) const {
  // relative_path() drops a leading slash; otherwise "/a.txt" would replace the whole left side
  // instead of naming data/a.txt.
  const auto at = dir_ / "data" / std::filesystem::path(path).relative_path();
  if (!std::filesystem::is_regular_file(at)) return std::nullopt;
  return read_file(at);
}

std::string WebDavServerProcess::logs() const {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    if (entry.path().extension() == ".log") all += read_file(entry.path());
  return all;
}

bool WebDavServerProcess::logs_come_to_hold(const std::string& text) const {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (logs().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qirvo::testing
