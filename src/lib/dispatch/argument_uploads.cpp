/*
 * Orders the numbered parts of uploads so that each text is built strictly in sequence. A part
 * enters through arrive, is handed out by take_turn when its number is next, and finish_turn moves
 * on to the following number; claim then removes the finished text. An upload that breaks the
 * numbering or fails a read is dropped, and its id is remembered for a while.
 */
#include "dispatch/argument_uploads.h"

#include <algorithm>

namespace qirvo {

ArgumentUploads::Arrival ArgumentUploads::arrive(const std::string& id, unsigned number, Part part,
                                                 std::vector<Part>& refused) {
  // A late part of a dropped upload must not start a new one under its id.
  if (std::find(dropped_.begin(), dropped_.end(), id) != dropped_.end()) return Arrival::Refused;
  auto found = uploads_.find(id);
  if (found == uploads_.end()) {
    if (uploads_.size() >= limits_.uploads) return Arrival::TooMany;
    found = uploads_.emplace(id, Upload{}).first;
    found->second.serial = ++serial_;
  }
  Upload& upload = found->second;
  // The parts unanswered at once are `next` and those after it, up to the
  // limit: a later number is not the script's. A number taken already is
  // one read, waiting, or being read.
  const bool taken = number < upload.next || upload.waiting.count(number) || (upload.reading && number == upload.next);
  // `taken` is tested first, so the unsigned subtraction cannot wrap. With next at 3 and a limit
  // of 8, parts 3 to 10 are accepted, while 11 gives 8 and drops the upload.
  if (taken || number - upload.next >= limits_.unanswered_parts) {
    drop(id, refused);
    return Arrival::Refused;
  }
  upload.waiting.emplace(number, part);
  return Arrival::Waiting;
}

std::optional<ArgumentUploads::Turn> ArgumentUploads::take_turn(const std::string& id) {
  auto found = uploads_.find(id);
  if (found == uploads_.end() || found->second.reading) return std::nullopt;
  Upload& upload = found->second;
  auto turn = upload.waiting.find(upload.next);
  if (turn == upload.waiting.end()) return std::nullopt;
  // The text is shared, so a reader can finish appending even if the upload is dropped meanwhile.
  Turn out{turn->second, upload.serial, upload.text};
  upload.waiting.erase(turn);
  upload.reading = true;
  return out;
}

bool ArgumentUploads::finish_turn(const std::string& id, std::uint64_t serial, bool ok, std::vector<Part>& refused) {
  auto found = uploads_.find(id);
  if (found == uploads_.end() || found->second.serial != serial || !found->second.reading) return false;
  if (!ok) {
    drop(id, refused);
    return true;
  }
  found->second.reading = false;
  // Advanced only after a successful read; until then arrive still treats this number as taken.
  ++found->second.next;
  return true;
}

std::optional<std::string> ArgumentUploads::claim(const std::string& id) {
  auto found = uploads_.find(id);
  if (found == uploads_.end()) return std::nullopt;
  const Upload& upload = found->second;
  if (upload.reading || !upload.waiting.empty() || upload.next == 0) return std::nullopt;
  std::string text = std::move(*upload.text);
  uploads_.erase(found);
  return text;
}

void ArgumentUploads::clear(std::vector<Part>& refused) {
  for (auto& [id, upload] : uploads_)
    for (auto& [number, part] : upload.waiting) refused.push_back(part);
  // serial_ keeps counting, so a read begun before the clear cannot match a new upload under the
  // same id.
  uploads_.clear();
  dropped_.clear();
}

void ArgumentUploads::drop(const std::string& id, std::vector<Part>& refused) {
  auto found = uploads_.find(id);
  if (found != uploads_.end()) {
    for (auto& [number, part] : found->second.waiting) refused.push_back(part);
    uploads_.erase(found);
  }
  dropped_.push_back(id);
  // The oldest id is forgotten first, which keeps the list bounded.
  if (dropped_.size() > limits_.dropped_kept) dropped_.pop_front();
}

}  // namespace qirvo
