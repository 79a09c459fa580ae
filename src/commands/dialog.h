#pragma once
// The dialog command group: the native open and save dialogs.
#include <optional>
#include <string>
#include <vector>

#include "dispatch/command.h"
#include "display/dialog_service.h"

namespace qirvo {

void register_dialog_commands(CommandTable& table);

// The records the pages send, read from their object form or their array
// form (fields in this order). Every field is optional.
struct DialogFilter {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> extensions;
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<std::vector<std::string>> properties;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<DialogFilter>> filters;
};

// Readers: throw RecordError with the reason ("invalid type: …, expected …",
// "invalid length …, expected …") for a value they refuse.
OpenDialogOptions read_open_dialog_options(const Json& value);
SaveDialogOptions read_save_dialog_options(const Json& value);
DialogFilter read_dialog_filter(const Json& value);

// The extensions handed to the dialog for one filter: every entry that is
// not empty, not exactly "*" and does not begin with a dot, unchanged.
std::vector<std::string> dialog_filter_extensions(const DialogFilter& filter);

// What the dialog is asked to show.
OpenDialogRequest open_dialog_request(const OpenDialogOptions& options);
SaveDialogRequest save_dialog_request(const SaveDialogOptions& options);

}  // namespace qirvo
