/*
 * Shows native GTK file dialogs for opening and saving without blocking the caller. Each request
 * builds a dialog, adds its file-type filters and hands the caller's callback over in a Pending.
 * The response handler then collects the chosen locations, releases the dialog and calls back
 * once, with no value if the user cancelled.
 */
#include <gtk/gtk.h>

#include "shell/services/services.h"

namespace qirvo {
namespace {

// "mp3" matches a.mp3 and A.MP3 alike, as users expect of a file-type choice.
std::string case_insensitive_pattern(const std::string& extension) {
  // Each ASCII letter becomes a two-letter set and other characters stay: "mp3" gives
  // "*.[mM][pP]3". Glob characters are put in brackets so that they match only themselves, "*" as
  // "[*]".
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_choices(GtkFileChooser* chooser, const std::vector<FileTypeChoice>& choices) {
  for (const auto& choice : choices) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, choice.label.c_str());
    for (const auto& extension : choice.extensions)
      gtk_file_filter_add_pattern(filter, case_insensitive_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A chosen location as text: its local path, or its URI where it has none.
std::string location_text(GFile* file) {
  // A location without a local path, such as one on a remote mount, yields null here.
  char* text = g_file_get_path(file);
  if (!text) text = g_file_get_uri(file);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Exactly one of the two callbacks is set, and that tells on_response which kind of dialog it is
// serving.
struct Pending {
  DialogService::OpenDone open_done;
  DialogService::SaveDone save_done;
};

// Runs on the main loop when the user answers or closes the dialog, and takes back ownership of
// the Pending given to the signal. Any response but ACCEPT leaves chosen without a value.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* f = files; f; f = f->next) chosen->push_back(location_text(G_FILE(f->data)));
    // The caller owns both the list and the files in it, so both are released.
    g_slist_free_full(files, g_object_unref);
    // An accepted but empty selection counts as a cancel; this also guarantees the save branch an
    // element for front().
    if (chosen->empty()) chosen.reset();
  }
  // The dialog is taken down before the callback runs, so the callback may open another one. The
  // unref drops the reference that new_dialog returned, as no parent owns a native dialog.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  if (pending->open_done) {
    pending->open_done(std::move(chosen));
  } else if (pending->save_done) {
    if (chosen) pending->save_done(chosen->front());
    else pending->save_done(std::nullopt);
  }
}

GtkFileChooserNative* new_dialog(const std::string& title, GtkFileChooserAction action) {
  // No owner window: the dialog stands on its own, and several may be open.
  return gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), nullptr, action, nullptr, nullptr);
}

// Returns at once. From here the dialog and the Pending belong to on_response, so callers must not
// touch either afterwards.
void show(GtkFileChooserNative* native, Pending* pending) {
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

class GtkDialogService : public DialogService {
 public:
  void show_open(OpenDialogRequest request, OpenDone done) override {
    // GTK chooses either files or folders in one dialog, never both, so the mode is fixed at
    // creation.
    auto action = request.directories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native = new_dialog(request.title, action);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    if (!request.starting_folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.starting_folder.c_str());
    add_choices(chooser, request.choices);
    show(native, new Pending{std::move(done), {}});
  }

  void show_save(SaveDialogRequest request, SaveDone done) override {
    GtkFileChooserNative* native = new_dialog(request.title, GTK_FILE_CHOOSER_ACTION_SAVE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    // GTK asks before an existing file is chosen, so the callback gets a name the user has already
    // confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.starting_folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.starting_folder.c_str());
    // Only a suggestion in the name field; the file need not exist.
    if (!request.file_name.empty()) gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
    add_choices(chooser, request.choices);
    show(native, new Pending{{}, std::move(done)});
  }
};

}  // namespace

std::unique_ptr<DialogService> make_dialog_service() { return std::make_unique<GtkDialogService>(); }

}  // namespace qirvo
