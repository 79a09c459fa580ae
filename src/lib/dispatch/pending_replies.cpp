#include "dispatch/pending_replies.h"

#include <sodium.h>

namespace qirvo {

std::string PendingReplies::put(const void* view, std::string data, Reply::Kind kind) {
  // 128 random bits: an id cannot be guessed, and never comes round again.
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  entries_.insert_or_assign(hex, Parked{view, Entry{std::make_unique<std::string>(std::move(data)), kind}});
  return hex;
}

std::optional<PendingReplies::Entry> PendingReplies::take(const void* view, const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.view != view) return std::nullopt;
  Entry entry = std::move(it->second.entry);
  entries_.erase(it);
  return entry;
}

void PendingReplies::drop_view(const void* view) {
  std::erase_if(entries_, [view](const auto& item) { return item.second.view == view; });
}

}  // namespace qirvo
