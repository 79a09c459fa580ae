/*
 * Shows the native open and save dialogs for the pages. Each command reads its options record
 * strictly, turns it into a request for the dialog service, and posts that to the UI thread. The
 * worker returns at once with a deferred reply, and the dialog's callback answers later through a
 * copied responder. The readers and the request builders use no call context, so they can be
 * called without a dialog.
 */
#include "commands/dialog.h"

#include <algorithm>

#include "core/known_folders.h"

namespace qirvo {
namespace {

// Null gives an empty optional, and read_record passes null for a missing key, so leaving a field
// out and sending null mean the same. A value of another type throws.
std::optional<std::string> read_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw RecordError(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::optional<std::vector<std::string>> read_text_list(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) throw RecordError(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) throw RecordError(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::vector<DialogFilter>> read_filters(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) throw RecordError(invalid_type(v, "a sequence"));
  std::vector<DialogFilter> out;
  for (const auto& e : v) out.push_back(read_dialog_filter(e));
  return out;
}

// One lasting null object, so that read_record can pass a missing field by reference just like a
// present one.
const Json& null_json() {
  static const Json kNull;
  return kNull;
}

// A record in object form (fields by key, unknown keys ignored) or array
// form (exactly `fields.size()` elements in declared order). `read_field(i,
// value)` reads field i.
template <typename ReadField>
void read_record(const Json& v, const char* record, const std::vector<const char*>& fields, ReadField read_field) {
  if (v.is_object()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      auto it = v.find(fields[i]);
      read_field(i, it == v.end() ? null_json() : *it);
    }
    return;
  }
  if (v.is_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      // Length is checked as each field comes up, so a wrong type in an early field is reported
      // before a short array. For the two fields of DialogFilter, ["Audio"] reads the name and
      // then throws "invalid length 1, expected struct DialogFilter with 2 elements".
      if (i >= v.size())
        throw RecordError("invalid length " + std::to_string(v.size()) + ", expected struct " + record + " with " +
                          std::to_string(fields.size()) + " elements");
      read_field(i, v[i]);
    }
    // Surplus elements are refused only after the declared fields have been read, so a bad field
    // is reported first.
    if (v.size() > fields.size())
      throw RecordError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return;
  }
  throw RecordError(invalid_type(v, std::string("struct ") + record));
}

// Keeps the order of the filters and gives one without a usable name the label "Files". No
// filters, or none with a usable extension, gives an empty list.
std::vector<FileTypeChoice> file_type_choices(const std::optional<std::vector<DialogFilter>>& filters) {
  std::vector<FileTypeChoice> out;
  if (!filters) return out;
  for (const auto& filter : *filters) {
    auto extensions = dialog_filter_extensions(filter);
    if (extensions.empty()) continue;  // a choice that matches nothing is not offered
    std::string label = filter.name && !filter.name->empty() ? *filter.name : "Files";
    out.push_back({std::move(label), std::move(extensions)});
  }
  return out;
}

// The match is exact and case-sensitive, and a missing list contains no word.
bool has_word(const std::optional<std::vector<std::string>>& words, std::string_view word) {
  return words && std::find(words->begin(), words->end(), word) != words->end();
}

// The options may be left out, in which case the request is built from an empty record. They are
// read before the service is looked up, so a malformed record is refused even where there are no
// dialogs.
Reply show_open_dialog(CallContext& ctx) {
  auto options = ctx.args.record<OpenDialogOptions>("options", true, read_open_dialog_options);
  DialogService* dialogs = ctx.app.dialogs();
  if (!dialogs) return Reply::error("the dialog service is not available");
  OpenDialogRequest request = open_dialog_request(options.value_or(OpenDialogOptions{}));
  Responder responder = ctx.responder;
  // The dialog lives on the UI thread; the answer comes from its callback, so
  // no worker waits while the dialog is open.
  ctx.app.run_on_ui([dialogs, request = std::move(request), responder]() mutable {
    dialogs->show_open(std::move(request), [responder](std::optional<std::vector<std::string>> paths) {
      // No paths answers null. A selection answers an array even when it holds a single path.
      if (!paths) return responder(Reply::null());
      Json list = Json::array();
      for (auto& p : *paths) list.push_back(std::move(p));
      responder(Reply::value(list));
    });
  });
  return Reply::later();
}

// Follows the same course as show_open_dialog, but a chosen path is answered as plain text, not as
// a list.
Reply show_save_dialog(CallContext& ctx) {
  auto options = ctx.args.record<SaveDialogOptions>("options", true, read_save_dialog_options);
  DialogService* dialogs = ctx.app.dialogs();
  if (!dialogs) return Reply::error("the dialog service is not available");
  SaveDialogRequest request = save_dialog_request(options.value_or(SaveDialogOptions{}));
  Responder responder = ctx.responder;
  ctx.app.run_on_ui([dialogs, request = std::move(request), responder]() mutable {
    dialogs->show_save(std::move(request), [responder](std::optional<std::string> path) {
      if (!path) return responder(Reply::null());
      responder(Reply::value(Json(std::move(*path))));
    });
  });
  return Reply::later();
}

}  // namespace

DialogFilter read_dialog_filter(const Json& v) {
  DialogFilter out;
  read_record(v, "DialogFilter", {"name", "extensions"}, [&](size_t i, const Json& field) {
    // The index follows the order of the names passed just above, so reordering that list means
    // changing this test too. The same holds for the switches in the two readers below.
    if (i == 0) out.name = read_text(field);
    else out.extensions = read_text_list(field);
  });
  return out;
}

OpenDialogOptions read_open_dialog_options(const Json& v) {
  OpenDialogOptions out;
  read_record(v, "OpenDialogOptions", {"title", "defaultPath", "filters", "properties"},
              [&](size_t i, const Json& field) {
                switch (i) {
                  case 0: out.title = read_text(field); break;
                  case 1: out.default_path = read_text(field); break;
                  case 2: out.filters = read_filters(field); break;
                  default: out.properties = read_text_list(field); break;
                }
              });
  return out;
}

SaveDialogOptions read_save_dialog_options(const Json& v) {
  SaveDialogOptions out;
  read_record(v, "SaveDialogOptions", {"title", "defaultPath", "filters"}, [&](size_t i, const Json& field) {
    switch (i) {
      case 0: out.title = read_text(field); break;
      case 1: out.default_path = read_text(field); break;
      default: out.filters = read_filters(field); break;
    }
  });
  return out;
}

// For example, "mp3", "*", ".flac" and "" leave only "mp3". A filter holding just "*" ends up
// empty, and file_type_choices then leaves it out.
std::vector<std::string> dialog_filter_extensions(const DialogFilter& filter) {
  std::vector<std::string> out;
  if (!filter.extensions) return out;
  for (const auto& e : *filter.extensions)
    if (!e.empty() && e != "*" && e.front() != '.') out.push_back(e);
  return out;
}

OpenDialogRequest open_dialog_request(const OpenDialogOptions& options) {
  OpenDialogRequest request;
  if (options.title) request.title = *options.title;
  // The open dialog starts in the whole text, taken as a folder.
  if (options.default_path) request.starting_folder = *options.default_path;
  request.choices = file_type_choices(options.filters);
  // The two words are looked up independently, so a request may ask for directories and several
  // selections at once. Other words in the list have no effect.
  request.directories = has_word(options.properties, "openDirectory");
  request.multiple = has_word(options.properties, "multiSelections");
  return request;
}

SaveDialogRequest save_dialog_request(const SaveDialogOptions& options) {
  SaveDialogRequest request;
  if (options.title) request.title = *options.title;
  request.choices = file_type_choices(options.filters);
  if (options.default_path && !options.default_path->empty()) {
    const std::string& path = *options.default_path;
    // Either separator counts; both halves keep the separators as written.
    std::string unified = path;
    // One character replaces one character, so a position found in `unified` is also right for
    // `path`.
    std::replace(unified.begin(), unified.end(), '\\', '/');
    size_t cut = unified.rfind('/');
    // "C:\Music\a.mp3" is cut at 8 into the folder "C:\Music" and the name "a.mp3". With no
    // separator, or only one at position 0, the whole text becomes the file name and the folder is
    // left to the home fallback below.
    if (cut != std::string::npos && cut > 0) {
      request.starting_folder = path.substr(0, cut);
      request.file_name = path.substr(cut + 1);
    } else {
      request.file_name = path;
    }
  }
  // A bare name would be saved in the program's working folder: it starts at home.
  if (request.starting_folder.empty())
    if (auto home = known_folders::home()) request.starting_folder = home->string();
  // If the home folder cannot be named either, the starting folder stays empty.
  return request;
}

void register_dialog_commands(CommandTable& table) {
  table.add("show_open_dialog", Runs::Task, show_open_dialog);
  table.add("show_save_dialog", Runs::Task, show_save_dialog);
}

}  // namespace qirvo
