#pragma once
// The desktop's default handlers, as the shell reaches them: opening a URL or
// a local path, and showing a file selected in the file manager. Called on
// the UI thread. Each answers nullopt once the hand-over succeeded, or the
// handler's error text.
#include <optional>
#include <string>

namespace qirvo {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Hands a URL to the default handler for its scheme. The caller checks the
  // scheme; this opens whatever it is given.
  virtual std::optional<std::string> open_url(const std::string& url) = 0;
  // Opens a local file or folder with its default application.
  virtual std::optional<std::string> open_path(const std::string& path) = 0;
  // Asks the file manager to show `path` selected in its folder, or, where no
  // file manager answers that request, opens the folder itself. Never starts
  // a shell command line.
  virtual std::optional<std::string> show_item_in_folder(const std::string& path) = 0;
};

}  // namespace qirvo
