#pragma once
// The music sheet document (`music-sheet.json`) read and parsed natively, so
// that the main page can show the sheet list and a sheet's first rows before
// the whole document has reached it, and can then take the document over in
// parts it parses one at a time. The file is only read: its format and its
// writer (the page's store) stay as they are.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace qirvo::sheet_file {

// A sheet record as stored, with what the sheet list shows of its songs.
struct SheetSummary {
  Json record;
  // Relations of the sheet, radio songs that older versions kept among the
  // favourites left out.
  std::size_t works = 0;
  // Without an artwork of its own: the artwork of the song added last that
  // has one (the first relation of a tie winning); else none.
  std::optional<std::string> latest_artwork;
};

// The fields a song list shows of a stored song (its full record left out).
struct ListedSong {
  Json platform;
  Json id;
  Json title;
  Json artist;
  Json album;
  Json duration;
  Json artwork;
};

struct SheetRows {
  SheetSummary sheet;  // as the sheet list shows it
  std::vector<ListedSong> songs;
};

// A document the page takes over in parts, each a JSON object text it parses
// on its own, so that no single parse holds the page's thread for the whole.
class PartedDocument {
 public:
  virtual ~PartedDocument() = default;
  virtual std::size_t part_count() const = 0;
  virtual std::string part(std::size_t index) const = 0;
};

class SheetFile : public PartedDocument {
 public:
  enum class State {
    Missing,   // no file (or an empty one): the page starts from its defaults
    Unusable,  // unreadable, not JSON, not an object: the page judges it itself
    Ready,
  };

  // Reads and parses the file at `path`. Never throws.
  static std::shared_ptr<const SheetFile> read(const std::filesystem::path& path);
  ~SheetFile();

  State state() const { return state_; }
  const std::string& problem() const { return problem_; }
  // Whether the file at `path` is still the one read (same file, size and
  // modification time): a reading kept while the page saved since is stale.
  bool still_on_disk(const std::filesystem::path& path) const;

  // Every sheet record that has a text id, in document order.
  std::vector<SheetSummary> sheets() const;
  // The starred online sheets as stored, in document order.
  std::vector<Json> starred() const;
  // The sheet's first `limit` songs by ascending sortOrder (relations whose
  // song is missing dropped); nullopt for an id that names no sheet and for
  // the legacy radio favourites sheet.
  std::optional<SheetRows> rows(std::string_view sheet_id, std::size_t limit) const;

  // The document in parts, each a JSON object text: part 0 holds every
  // top-level member with "relations" and "items" empty; the others hold a
  // slice of one of those two under its name. Laying the parts in order over
  // part 0 (relations appended, items assigned) gives the document.
  std::size_t part_count() const override;
  std::string part(std::size_t index) const override;

 private:
  SheetFile() = default;
  struct Parsed;
  State state_ = State::Missing;
  std::string problem_;
  struct Identity {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  static Identity identity_of(const struct stat& st);
  Identity identity_;
  std::unique_ptr<Parsed> parsed_;
};

// A backup document (a file or a downloaded one) parsed natively. Part 0 is
// the document with the song list of every sheet emptied; each other part is
// {"sheet": position, "musicList": [a slice of that sheet's songs]}. Laying
// the parts' songs in order onto their sheets gives the document. Members
// of another shape stay in part 0 as they are: the page judges the document.
class BackupDocument : public PartedDocument {
 public:
  // Parses `text`; never throws. Not JSON: `problem()` names the fault.
  static std::shared_ptr<const BackupDocument> parse(std::string text);
  // Reads the file at `path` and parses it; nullptr when it cannot be read
  // or is not UTF-8 text.
  static std::shared_ptr<const BackupDocument> read(const std::filesystem::path& path);
  ~BackupDocument() override;

  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  std::size_t part_count() const override;
  std::string part(std::size_t index) const override;

 private:
  BackupDocument() = default;
  struct Parsed;
  std::string problem_;
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace qirvo::sheet_file
