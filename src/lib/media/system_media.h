#pragma once
// The player's state as the desktop's media controls see it (the argument of
// `desktop_media_update`), the managed state through which the command hands
// it to the shell's controls, and a model of an MPRIS player over it that
// needs no D-Bus: the shell (src/shell/mpris.cpp) only turns this model into
// properties and signals, and method calls into the page's commands.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace qirvo {

// `state` of desktop_media_update. A missing or null optional field is absent.
struct MediaState {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<double> duration;  // seconds
  std::string status;              // "playing", "paused" or "stopped"
  std::optional<double> position;  // seconds
};

// Reads a MediaState; throws RecordError for a value of the wrong kind (a
// missing `status` included).
MediaState read_media_state(const Json& value);

// Where desktop_media_update delivers: the shell's media controls install the
// sink on the UI thread at start; without one (no D-Bus session, a test) the
// state is accepted and dropped. `sink` is guarded by `mutex`.
struct SystemMediaState {
  std::mutex mutex;
  std::function<void(const MediaState&)> sink;
};

// The MPRIS view of the player. Owned by the UI thread; times are monotonic
// microseconds.
class MprisModel {
 public:
  struct Metadata {
    std::string track_id;  // an object path, new for every new song
    std::string title;
    std::vector<std::string> artists;
    std::string album;
    std::optional<std::int64_t> length_us;
  };
  struct Change {
    bool properties = false;                // a property other than Position changed
    std::optional<std::int64_t> seeked_us;  // the position jumped: emit Seeked
  };

  // A position further than this from where playback should be counts as a
  // jump. The page reports at most once a second, so anything below that is
  // ordinary drift.
  static constexpr std::int64_t kSeekToleranceUs = 1'500'000;

  Change update(const MediaState& state, std::int64_t now_us);

  // "Playing", "Paused" or "Stopped".
  const char* playback_status() const;
  // The position now: the last one reported, advanced while playing, never
  // past the length.
  std::int64_t position_us(std::int64_t now_us) const;
  const Metadata& metadata() const { return metadata_; }
  bool has_track() const { return has_track_; }
  bool can_play() const { return has_track_; }
  bool can_pause() const { return has_track_; }
  bool can_go_next() const { return has_track_; }
  bool can_go_previous() const { return has_track_; }
  bool can_seek() const { return has_track_ && metadata_.length_us.has_value(); }

  // The page's command (the `desktop-media-command` payload) for a method of
  // the Player interface without arguments: Play, Pause, PlayPause, Next,
  // Previous; nullopt for any other name.
  static std::optional<Json> command_for(std::string_view method);
  // Seek(offset): relative to the position now, at least 0; past the length
  // it is Next, as the interface asks.
  std::optional<Json> seek_by(std::int64_t offset_us, std::int64_t now_us) const;
  // SetPosition(track, position): ignored for another track, a negative
  // position or one past the length.
  std::optional<Json> set_position(std::string_view track_id, std::int64_t position_us) const;

 private:
  std::string status_ = "stopped";
  bool has_track_ = false;
  Metadata metadata_;
  std::int64_t position_us_ = 0;
  std::int64_t reported_at_us_ = 0;
  std::uint64_t track_counter_ = 0;
};

}  // namespace qirvo
