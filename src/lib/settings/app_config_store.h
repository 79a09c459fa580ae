#pragma once
// The settings store: app-config.json under the roaming application-data
// folder, the only reader and writer of that file. Every access holds
// CONFIG_LOCK; a patch is one atomic read-merge-write followed by the
// `app-config-update` event, emitted while the lock is still held.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/event_bus.h"
#include "core/json.h"

namespace qirvo {

// The process-wide settings lock. Not re-entrant: a native listener of
// `app-config-update` must never read or write the settings.
std::mutex& config_lock();

// The settings file's path; creates its folder on the way.
std::filesystem::path config_file_path();

// The stored value with the secret members in plain text; null when the file
// is missing, unreadable or invalid. Takes no lock.
Json read_config_file();

// read_config_file under the lock: what every native settings reader starts from.
Json load_app_config();

// The member's boolean, or `fallback` for every other case.
bool get_config_bool(const std::string& key, bool fallback);

// Shallow merge of `patch` into the stored object, written atomically, then
// emitted as {patch, source: "ovane"} on `events`. Returns the error text of
// a failed write.
std::optional<std::string> patch_app_config(EventBus& events, Json patch);

// Deletes the file and emits an empty patch. Never fails.
void reset_app_config(EventBus& events);

}  // namespace qirvo
