#pragma once
// The Linux stand-ins for the known folders the host uses (XDG base and user
// directories). Each getter answers nullopt when the folder cannot be named
// (no $HOME and no XDG variable), so callers can apply their own fall-back.
#include <filesystem>
#include <optional>
#include <string>

namespace qirvo::known_folders {

namespace fs = std::filesystem;

std::optional<fs::path> home();
// $XDG_CONFIG_HOME or ~/.config: settings, logs and the page data folder.
std::optional<fs::path> roaming_app_data();
// $XDG_DATA_HOME or ~/.local/share: the web views' profile.
std::optional<fs::path> local_app_data();
// $XDG_CACHE_HOME or ~/.cache.
std::optional<fs::path> cache();
// XDG user directories (user-dirs.dirs); nullopt when neither set nor present.
std::optional<fs::path> downloads();
std::optional<fs::path> music();
// The default download folder: the user's Downloads folder, else the Music
// folder (each only when it exists), else "downloads" in the program's own
// folder under roaming_app_data(); nullopt when none can be named.
std::optional<fs::path> default_downloads();
// $TMPDIR or /tmp.
fs::path temp();

// Whether the environment names a D-Bus session bus: its address, or the
// per-user socket $XDG_RUNTIME_DIR/bus. Asked before GLib is, which would
// otherwise try to start a bus of its own (X11 autolaunch) that outlives us.
bool session_bus_configured();

// The program's own folder names under the bases above.
inline constexpr const char* kAppFolder = "QirvoPlayer";
inline constexpr const char* kIdentifier = "com.qirvo.player";

// Creates a folder (and missing parents) for the program's own use with mode
// 0700. Errors are reported through the return value only.
bool create_private_dir(const fs::path& dir);

// Makes `file` a regular file of this user's that only this user can read
// and write (0600), in a folder only this user can enter (0700): a missing
// file is created empty with those rights, wider rights on the file or its
// folder are narrowed. nullopt when that holds, else why not (a link, a
// file of another user, a failed call); nothing is then changed.
std::optional<std::string> ensure_private_file(const fs::path& file);

}  // namespace qirvo::known_folders
