#pragma once
// Large answers waiting for their page to fetch them. An answer too large to
// travel inside the reply message is parked here under a random, single-use
// id; the page fetches it by that id from the view that made the call. A new
// document in the view (or a closed window) drops what its page never took.
// Used by one thread (the UI thread).
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dispatch/command.h"

namespace qirvo {

class PendingReplies {
 public:
  struct Entry {
    std::unique_ptr<std::string> data;  // the bytes or the text, as the reply held them
    Reply::Kind kind = Reply::Kind::Json;
  };
  // `view` names the calling view; it is only compared, never followed.
  std::string put(const void* view, std::string data, Reply::Kind kind);
  // The answer filed under `id` for `view`, removed; nullopt for an unknown
  // id, one already taken, or one filed for another view.
  std::optional<Entry> take(const void* view, const std::string& id);
  void drop_view(const void* view);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Parked {
    const void* view;
    Entry entry;
  };
  std::map<std::string, Parked> entries_;
};

}  // namespace qirvo
