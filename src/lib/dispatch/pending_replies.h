#pragma once
// Large answers waiting for their page to take them. An answer too large to
// travel inside one reply message is parked here under a random id; the page
// takes it by that id, in pieces, from the view that made the call, and the
// last piece removes it. A new document in the view (or a closed window)
// drops what its page never took. Used by one thread (the UI thread).
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/command.h"

namespace qirvo {

class PendingReplies {
 public:
  // `view` names the calling view; it is only compared, never followed.
  std::string put(const void* view, std::string data, Reply::Kind kind);
  // How many pieces of at most `max_piece` bytes the parked answer `id`
  // comes in (0 for an unknown id).
  std::size_t piece_count(const std::string& id, std::size_t max_piece) const;
  // Hands the next piece of `id` to `use` and moves on; the last one
  // removes the answer. False (and `use` not called) for an unknown id, one
  // already taken whole, or one parked for another view. A text is never
  // cut inside a UTF-8 sequence.
  bool take_piece(const void* view, const std::string& id, std::size_t max_piece,
                  const std::function<void(std::string_view piece, Reply::Kind kind)>& use);
  void drop_view(const void* view);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Parked {
    const void* view;
    std::string data;
    Reply::Kind kind;
    std::size_t offset = 0;
  };
  static std::size_t piece_end(const Parked& parked, std::size_t from, std::size_t max_piece);
  std::map<std::string, Parked> entries_;
};

}  // namespace qirvo
