#pragma once
// Native open and save dialogs, as the shell shows them. A request says what
// to show; the answer comes later, once, through the callback.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qirvo {

// One file-type choice of a dialog: a label and the extensions (without a
// dot) it matches. Only choices with at least one extension are handed over.
struct FileTypeChoice {
  std::string label;
  std::vector<std::string> extensions;
};

// Empty texts mean "not set": the dialog's default title, the system's choice
// of starting folder, no proposed name.
struct OpenDialogRequest {
  std::string title;
  std::string starting_folder;
  std::vector<FileTypeChoice> choices;
  bool directories = false;  // pick folders instead of files
  bool multiple = false;     // allow several items
};

struct SaveDialogRequest {
  std::string title;
  std::string starting_folder;
  std::string file_name;
  std::vector<FileTypeChoice> choices;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  using OpenDone = std::function<void(std::optional<std::vector<std::string>> paths)>;
  using SaveDone = std::function<void(std::optional<std::string> path)>;
  // Call on the UI thread. The dialog has no owner window; several may be
  // open at once. `done` runs on the UI thread with the chosen paths in the
  // order the dialog reports them, or nullopt when the user cancelled.
  virtual void show_open(OpenDialogRequest request, OpenDone done) = 0;
  virtual void show_save(SaveDialogRequest request, SaveDone done) = 0;
};

}  // namespace qirvo
