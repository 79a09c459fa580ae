#pragma once
// Argument texts that a page uploads in numbered parts ahead of the message
// that names them. The parts of one upload may arrive together and in any
// order: each waits for its turn, and they are read (appended to the text)
// one at a time in the order of their numbers, so that a page can keep
// several on their way. The message that follows claims the text once, when
// no part of it is waiting or being read. Used by one thread (the UI
// thread); the reading itself may run on another, on the text handed out
// with the turn.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qirvo {

class ArgumentUploads {
 public:
  // The caller's handle of an arrived part; only kept and handed back.
  using Part = void*;
  struct Limits {
    std::size_t uploads = 16;          // arriving or unclaimed at once
    std::size_t unanswered_parts = 8;  // of one upload: numbers from the first unanswered one on
    std::size_t dropped_kept = 16;     // dropped ids whose late parts are still refused
  };
  ArgumentUploads() = default;
  explicit ArgumentUploads(Limits limits) : limits_(limits) {}

  enum class Arrival {
    Waiting,  // kept until its turn
    Refused,  // a number taken already or `unanswered_parts` past the first unanswered one, or a
              // part of a dropped upload: the upload is dropped
    TooMany,  // a new id while `uploads` others are arriving or unclaimed
  };
  // Records an arrived part. When the upload is dropped, its waiting parts
  // (not `part`) are appended to `refused`.
  Arrival arrive(const std::string& id, unsigned number, Part part, std::vector<Part>& refused);

  struct Turn {
    Part part;
    std::uint64_t serial;               // names this upload in finish_turn
    std::shared_ptr<std::string> text;  // the reader appends the part to it
  };
  // The upload's next part when it has arrived and no other is being read;
  // it is then being read.
  std::optional<Turn> take_turn(const std::string& id);
  // The read of the turn ended. False when its upload is gone meanwhile
  // (dropped, cleared, or another under the same id). A failed read drops
  // the upload; its waiting parts are appended to `refused`.
  bool finish_turn(const std::string& id, std::uint64_t serial, bool ok, std::vector<Part>& refused);

  // The whole text, taken once; nullopt for an unknown id, an upload with a
  // part waiting or being read, or one with no part yet.
  std::optional<std::string> claim(const std::string& id);
  // Forgets every upload (a new document); their waiting parts are appended
  // to `refused`.
  void clear(std::vector<Part>& refused);

 private:
  struct Upload {
    std::uint64_t serial = 0;
    std::shared_ptr<std::string> text = std::make_shared<std::string>();
    unsigned next = 0;  // the number of the part to read next
    bool reading = false;
    std::map<unsigned, Part> waiting;
  };
  void drop(const std::string& id, std::vector<Part>& refused);

  Limits limits_;
  std::map<std::string, Upload> uploads_;
  std::deque<std::string> dropped_;
  std::uint64_t serial_ = 0;
};

}  // namespace qirvo
