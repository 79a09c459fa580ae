#pragma once
// Single instance without D-Bus: the first process holds an exclusive lock on
// a file in the user's runtime folder and listens on a UNIX socket beside it.
// A later process that finds the lock taken sends its working folder and
// arguments over the socket and ends; the running instance hands them to its
// callback (on the listener thread; the shell moves it to the UI thread).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qirvo {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> arguments, std::string working_folder)>;

  enum class Role { Primary, HandedOff };

  // Becomes the running instance (Primary, listening and calling `handler`),
  // or hands `arguments` and `working_folder` to the running one (HandedOff).
  // Throws std::runtime_error when neither works (for example a running
  // instance that does not answer).
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& arguments,
                                                 const std::string& working_folder, Handler handler, Role* role);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Stops listening and gives up the lock, so that a process started after
  // this call becomes the running instance (a restart starts its successor
  // only after this).
  void release();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, Handler handler);
  void serve();

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

// $XDG_RUNTIME_DIR/com.qirvo.player, or a private folder under the temp folder
// (/tmp/com.qirvo.player-<uid>, 0700, owned by the user) when there is no
// runtime folder. Throws std::runtime_error when the folder is not safe.
std::filesystem::path single_instance_folder();

}  // namespace qirvo
