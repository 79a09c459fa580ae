/*
 * Parks large answers under random ids and cuts them into pieces on request. piece_count and
 * take_piece share piece_end, so a count made before the first take with the same max_piece
 * matches the pieces taken. Progress lives in each entry's offset.
 */
#include "dispatch/pending_replies.h"

#include <sodium.h>

#include <algorithm>

namespace qirvo {

std::string PendingReplies::put(const void* view, std::string data, Reply::Kind kind) {
  // 128 random bits: an id cannot be guessed, and never comes round again.
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  entries_.insert_or_assign(hex, Parked{view, std::move(data), kind});
  return hex;
}

// Raising the limit to at least 4, the longest UTF-8 sequence, lets a cut back up and still
// advance: "abcé" with max_piece 4 is first cut at 4, inside the é, and goes back to 3.
std::size_t PendingReplies::piece_end(const Parked& parked, std::size_t from, std::size_t max_piece) {
  const std::size_t size = parked.data.size();
  std::size_t end = std::min(size, from + std::max<std::size_t>(max_piece, 4));
  if (parked.kind == Reply::Kind::Bytes || end == size) return end;
  // Back to the start of the character the cut would fall in.
  const std::size_t cut = end;
  while (end > from && (static_cast<unsigned char>(parked.data[end]) & 0xC0) == 0x80) --end;
  return end > from ? end : cut;  // not UTF-8 after all: cut where it falls
}

std::size_t PendingReplies::piece_count(const std::string& id, std::size_t max_piece) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return 0;
  std::size_t count = 0;
  for (std::size_t at = 0; at < it->second.data.size(); ++count) at = piece_end(it->second, at, max_piece);
  // An empty answer still counts as one piece, so taking it once removes it.
  return std::max<std::size_t>(count, 1);
}

bool PendingReplies::take_piece(const void* view, const std::string& id, std::size_t max_piece,
                                const std::function<void(std::string_view, Reply::Kind)>& use) {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.view != view) return false;
  Parked& parked = it->second;
  const std::size_t end = piece_end(parked, parked.offset, max_piece);
  // The view points into the entry's own string, so the erase has to come after this call.
  use(std::string_view(parked.data).substr(parked.offset, end - parked.offset), parked.kind);
  parked.offset = end;
  if (parked.offset >= parked.data.size()) entries_.erase(it);
  return true;
}

void PendingReplies::drop_view(const void* view) {
  std::erase_if(entries_, [view](const auto& item) { return item.second.view == view; });
}

}  // namespace qirvo
