/*
 * Reads the page's player state from JSON and keeps a model that media controls can query and
 * steer. Each update compares the new state with the stored one, reports what changed, then stores
 * the state with its time. Between updates the position is computed from that stored pair, so
 * update and the queries must be given times from the same clock. Requests coming the other way do
 * not alter the model; they only produce a JSON action for the page, and the model moves when the
 * page next reports.
 */
#include "media/system_media.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dispatch/command.h"

namespace qirvo {
namespace {

std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw RecordError(std::string("`") + key + "`: " + invalid_type(*it, "a string"));
  return it->get<std::string>();
}

std::optional<double> optional_number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw RecordError(std::string("`") + key + "`: " + invalid_type(*it, "f64"));
  return it->get<double>();
}

constexpr std::int64_t kMaxUs = std::numeric_limits<std::int64_t>::max();

// Seconds from the page as microseconds; a time too large for 64 bits is the
// largest one.
std::int64_t to_us(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return 0;
  const double us = seconds * 1e6;
  // Checked before rounding, because llround has no defined result for a value outside 64 bits;
  // positive infinity is caught here too.
  if (us >= 0x1p63) return kMaxUs;
  return static_cast<std::int64_t>(std::llround(us));
}

Json action(const char* name) { return Json{{"action", name}}; }

// a + b, held at the largest or smallest 64-bit value instead of wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which limit
  // was crossed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxUs : std::numeric_limits<std::int64_t>::min();
  return sum;
}

}  // namespace

MediaState read_media_state(const Json& value) {
  if (!value.is_object()) throw RecordError(invalid_type(value, "struct MediaState"));
  MediaState state;
  auto status = value.find("status");
  if (status == value.end()) throw RecordError("missing field `status`");
  if (!status->is_string()) throw RecordError("`status`: " + invalid_type(*status, "a string"));
  // Any string is accepted here; update treats one other than "playing" or "paused" as stopped.
  state.status = status->get<std::string>();
  state.title = optional_text(value, "title");
  state.artist = optional_text(value, "artist");
  state.album = optional_text(value, "album");
  state.duration = optional_number(value, "duration");
  state.position = optional_number(value, "position");
  return state;
}

MprisModel::Change MprisModel::update(const MediaState& state, std::int64_t now_us) {
  Change change;
  const std::string status = state.status == "playing" || state.status == "paused" ? state.status : "stopped";
  const bool has_track = status != "stopped";
  const std::string title = state.title.value_or("");
  const std::vector<std::string> artists =
      state.artist && !state.artist->empty() ? std::vector<std::string>{*state.artist} : std::vector<std::string>{};
  const std::string album = state.album.value_or("");
  std::optional<std::int64_t> length;
  if (state.duration && std::isfinite(*state.duration) && *state.duration > 0) length = to_us(*state.duration);

  // The length is left out of the comparison, so a duration that arrives late changes the
  // properties but keeps the track id and the running position.
  const bool same_song =
      has_track && has_track_ && title == metadata_.title && artists == metadata_.artists && album == metadata_.album;
  // Must be computed before any member is overwritten: it is where the old status, length and
  // report time say playback should be now.
  const std::int64_t expected = position_us(now_us);
  const std::int64_t position = state.position ? to_us(*state.position) : (same_song ? expected : 0);

  if (has_track != has_track_ || status != status_) change.properties = true;
  if (has_track && !same_song) {
    // The counter is not reset on stop, so the same song played again after a stop gets a fresh
    // id.
    ++track_counter_;
    metadata_.track_id = "/com/qirvo/player/track/" + std::to_string(track_counter_);
    change.properties = true;
  }
  if (!has_track && has_track_) {
    metadata_ = Metadata{};
    change.properties = true;
  }
  if (has_track) {
    if (title != metadata_.title || artists != metadata_.artists || album != metadata_.album ||
        length != metadata_.length_us)
      change.properties = true;
    metadata_.title = title;
    metadata_.artists = artists;
    metadata_.album = album;
    metadata_.length_us = length;
  }
  // If 10 s was reported while playing and the next report comes 4 s later, 14 s is expected: a
  // report of 15 s is drift, one of 30 s gives a seek to 30000000. A new song never counts as a
  // jump. Both values are zero or more, so the difference cannot overflow.
  if (same_song && std::llabs(position - expected) > kSeekToleranceUs) change.seeked_us = position;

  status_ = status;
  has_track_ = has_track;
  position_us_ = has_track ? position : 0;
  reported_at_us_ = now_us;
  return change;
}

const char* MprisModel::playback_status() const {
  if (status_ == "playing") return "Playing";
  if (status_ == "paused") return "Paused";
  return "Stopped";
}

std::int64_t MprisModel::position_us(std::int64_t now_us) const {
  if (!has_track_) return 0;
  std::int64_t position = position_us_;
  // Time running backwards counts as no time passed, so the position never drops below the last
  // report on that account.
  if (status_ == "playing") position = saturating_add(position, std::max<std::int64_t>(0, now_us - reported_at_us_));
  if (metadata_.length_us) position = std::min(position, *metadata_.length_us);
  return position;
}

std::optional<Json> MprisModel::command_for(std::string_view method) {
  if (method == "Play") return action("play");
  if (method == "Pause") return action("pause");
  if (method == "PlayPause") return action("toggle");
  if (method == "Next") return action("next");
  if (method == "Previous") return action("previous");
  return std::nullopt;
}

std::optional<Json> MprisModel::seek_by(std::int64_t offset_us, std::int64_t now_us) const {
  if (!can_seek()) return std::nullopt;
  // A client may send any 64-bit offset: the sum saturates instead of
  // wrapping, so a huge jump forward still means the end of the song.
  const std::int64_t target = std::max<std::int64_t>(0, saturating_add(position_us(now_us), offset_us));
  // At 170 s of a 180 s song, an offset of 20 s gives "next", while 10 s lands exactly on the end
  // and is still a seek.
  if (metadata_.length_us && target > *metadata_.length_us) return action("next");  // as the interface asks
  return Json{{"action", "seek"}, {"position", static_cast<double>(target) / 1e6}};
}

std::optional<Json> MprisModel::set_position(std::string_view track_id, std::int64_t position_us) const {
  // The id check drops a request made for an earlier song that arrives after the track changed.
  // Here position_us is the parameter, which hides the method of that name.
  if (!can_seek() || track_id != metadata_.track_id || position_us < 0) return std::nullopt;
  if (metadata_.length_us && position_us > *metadata_.length_us) return std::nullopt;
  return Json{{"action", "seek"}, {"position", static_cast<double>(position_us) / 1e6}};
}

}  // namespace qirvo
