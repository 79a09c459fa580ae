#pragma once
// The settings store: app-config.json under the roaming application-data
// folder, the only reader and writer of that file.
//
// The store keeps the settings in memory, parsed and with the secret members
// opened, and readers get a copy of that snapshot: a read touches no file.
// The snapshot follows every patch and reset, and a change to the file made
// from outside while the program runs (watched with inotify): a usable file
// replaces it, a missing one empties it, and one that cannot be used (broken
// JSON, too large) is reported and leaves it as it was.
//
// Writers hold CONFIG_LOCK; a patch is one atomic merge-write followed by the
// `app-config-update` event, emitted while the lock is still held.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "core/event_bus.h"
#include "core/json.h"
#include "settings/proxy_setting.h"
#include "settings/setting_kinds.h"

namespace qirvo {

// Bounds that keep a runaway value from stalling the program: one value as
// JSON text, and the whole file. A patch past either is refused, nothing
// written; a file past the second is not read.
inline constexpr std::size_t kMaxSettingValueBytes = 256 * 1024;
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// The process-wide lock of the settings writers. Not re-entrant: a native
// listener of `app-config-update` must never write the settings.
std::mutex& config_lock();

// A copy of the settings with the secret members in plain text; null when
// there is no usable file.
Json load_app_config();

// A copy of one member of the snapshot; null when missing.
Json load_app_config_member(std::string_view key);

// One setting as the snapshot holds it, with the schema's default for a
// missing member or one of another kind.
template <class Setting>
auto app_setting(const Setting& setting) {
  return settings::setting_value(load_app_config_member(setting.key), setting);
}

// The user's proxy as the snapshot holds it, read at once: what every command
// and the start-up hand the native HTTP clients.
ProxySettings app_proxy_settings();

// Shallow merge of `patch` into the stored object, written atomically and
// durably, then emitted as {patch, source: "ovane"} on `events`. Returns the
// error text of a refused patch or a failed write; then nothing changed.
std::optional<std::string> patch_app_config(EventBus& events, Json patch);

// Deletes the file and emits an empty patch. Never fails.
void reset_app_config(EventBus& events);

}  // namespace qirvo
