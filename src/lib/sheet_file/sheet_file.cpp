/*
 * Reads JSON documents with simdjson and hands them out as numbered texts, each a complete JSON
 * value, so that a large document can be taken in pieces. SheetFile::read loads the bytes, parses
 * them, collects sheets, songs and relations and works out the summaries; the const calls then
 * only pick from that result. BackupDocument slices the song lists under "musicSheets" in the same
 * manner. In both, part 0 is the document with the sliced containers left empty, and the later
 * parts carry their contents. The collected elements and text views point into the parser's
 * document, so each Parsed keeps its parser beside them.
 */
#include "sheet_file/sheet_file.h"

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace qirvo::sheet_file {
namespace dom = simdjson::dom;

namespace {

// Relations and stored songs per part: about half a megabyte of text each
// (one reply piece), so that the page parses a part in a few milliseconds
// between its frames.
constexpr std::size_t kRelationsPerPart = 5'000;
constexpr std::size_t kItemsPerPart = 1'000;
constexpr std::size_t kSongsPerPart = 1'000;

constexpr std::string_view kFavorite = "favorite";
constexpr std::string_view kLegacyRadioSheet = "__radio_favorite__";

bool is_radio_platform(std::string_view platform) {
  return platform == "radio-browser" || platform == "radio-domestic";
}

// The whole file; a pipe or a file still being written is read to its end.
// `after` gets the file's status once it has been read.
std::optional<std::string> read_all(const std::filesystem::path& path, int& error, struct stat& after) {
  // `error` is set only when nothing is returned, and `after` only when the data is.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before a byte has arrived; that is retried, not taken for a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  // Asked of the open descriptor, so the status belongs to the file whose bytes were read even if
  // the path has been given another file meanwhile. A failure leaves it all zero and still returns
  // the data.
  if (::fstat(fd, &after) != 0) after = {};
  ::close(fd);
  return data;
}

template <typename Value>
Json to_json(Value value) {
  // simdjson elements and Json share no value type, so the value crosses over as text. The copy no
  // longer depends on the parser.
  return Json::parse(simdjson::minify(value));
}

// A field of an object, or a null element when absent.
std::optional<dom::element> field(dom::object object, std::string_view key) {
  // A member that holds JSON null still gives an element; only an absent key gives nullopt. Of a
  // repeated key, at_key finds the first.
  dom::element value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

// An absent member, one of another type and an empty text all come out as an empty view. The view
// points into the parser's document.
std::string_view text_field(dom::object object, std::string_view key) {
  std::string_view text;
  auto value = field(object, key);
  if (value && value->get_string().get(text) == simdjson::SUCCESS) return text;
  return {};
}

// A number field as the page's arithmetic sees it; absent or not a number: NaN.
double number_field(dom::object object, std::string_view key) {
  auto value = field(object, key);
  double number;
  if (value && value->is_number() && value->get_double().get(number) == simdjson::SUCCESS) return number;
  return std::nan("");
}

// What the page's String(value) gives for a text or a whole number.
std::string id_text(dom::element value) {
  // The order matters: a whole number is tried as signed first, and one above the signed range,
  // such as 18446744073709551615, falls through to the unsigned attempt.
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  std::int64_t i;
  if (value.get_int64().get(i) == simdjson::SUCCESS) return std::to_string(i);
  std::uint64_t u;
  if (value.get_uint64().get(u) == simdjson::SUCCESS) return std::to_string(u);
  double d;
  // Whole doubles below 1e15 are exact and fit the integer, so 42.0 gives "42" and matches an id
  // stored as 42 or "42". A fraction such as 1.5, and any other type, goes on to its JSON text.
  if (value.get_double().get(d) == simdjson::SUCCESS && std::trunc(d) == d && std::fabs(d) < 1e15)
    return std::to_string(static_cast<std::int64_t>(d));
  return simdjson::minify(value);
}

// The separator keeps different pairs apart: "ab" with "c" and "a" with "bc" would otherwise both
// give "abc". The result has to equal the member names under "items", since songs are looked up by
// it.
std::string song_key(std::string_view platform, std::string_view id) {
  std::string key(platform);
  key.push_back('\0');
  key.append(id);
  return key;
}

// sheet_id is a view into the parser's document; the key is put together from two members and so
// needs storage of its own.
struct Relation {
  std::string_view sheet_id;
  std::string key;  // platform, U+0000, song id as text
  double sort_order;
  double added_at;
  bool legacy_radio;
};

}  // namespace

// Elements and views here stay valid only while the parser keeps this document; parsing a second
// text with it would invalidate them all. `sorted` also holds pointers into `relations`, which
// must not grow once index_sheets has run.
struct SheetFile::Parsed {
  std::string text;
  dom::parser parser;
  dom::object root;
  std::vector<dom::object> sheets;
  std::vector<Relation> relations;
  std::optional<dom::array> relations_array;
  std::optional<dom::object> items_object;
  std::vector<dom::element> relation_elements;
  std::vector<std::pair<std::string_view, dom::element>> item_members;
  std::unordered_map<std::string_view, dom::object> items;
  // Worked out once, on the reading's thread: each listed sheet's summary
  // and its relations by ascending sortOrder, so that the page's calls only
  // pick from them.
  std::vector<SheetSummary> summaries;
  std::unordered_map<std::string_view, std::vector<const Relation*>> sorted;

  // Runs once, after sheets, relations and items are complete: it takes the addresses of the
  // relations and looks songs up by key. Relations marked legacy_radio enter no list, so they
  // count in no summary and show in no rows.
  void index_sheets() {
    std::unordered_map<std::string_view, std::vector<const Relation*>> by_sheet;
    for (const Relation& r : relations)
      if (!r.legacy_radio) by_sheet[r.sheet_id].push_back(&r);
    static const std::vector<const Relation*> none;
    for (dom::object sheet : sheets) {
      auto it = by_sheet.find(text_field(sheet, "id"));
      // Taken before the lists are sorted, so summary sees the relations in file order, which
      // decides between equal addedAt values. One summary is pushed per sheet, in step with
      // `sheets`; rows relies on the shared index.
      summaries.push_back(summary(sheet, it == by_sheet.end() ? none : it->second));
    }
    // The page sorts with a - b: a missing sortOrder compares equal to all.
    for (auto& [id, list] : by_sheet)
      std::stable_sort(list.begin(), list.end(),
                       [](const Relation* a, const Relation* b) { return a->sort_order < b->sort_order; });
    sorted = std::move(by_sheet);
  }

  // A relation may name a song that is not stored, or not stored as an object; callers get nullopt
  // and skip it.
  std::optional<dom::object> item(const std::string& key) const {
    auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }

  SheetSummary summary(dom::object sheet, const std::vector<const Relation*>& relations) const {
    SheetSummary out;
    out.record = to_json(sheet);
    // Counts relations, not stored songs, so it can exceed the number of songs that rows lists.
    out.works = relations.size();
    auto own = field(sheet, "artwork");
    // Any artwork member other than null ends the search, even an empty text.
    if (own && !own->is_null()) return out;
    // Starts below every finite time. The comparison is strict, so with addedAt 100, 300 and 300
    // the first 300 wins; a missing addedAt is NaN, compares false and never supplies the artwork.
    double latest_at = -INFINITY;
    for (const Relation* r : relations) {
      auto song = item(r->key);
      if (!song) continue;
      std::string_view artwork = text_field(*song, "artwork");
      if (!artwork.empty() && r->added_at > latest_at) {
        latest_at = r->added_at;
        out.latest_artwork = std::string(artwork);
      }
    }
    return out;
  }
};

SheetFile::~SheetFile() = default;

SheetFile::Identity SheetFile::identity_of(const struct stat& st) {
  return Identity{true,
                  static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// When the path cannot be looked up, the reading is current only if its identity records no file.
// Otherwise device, inode, size and modification time must all agree, which tells a replaced file
// as well as one edited in place.
bool SheetFile::still_on_disk(const std::filesystem::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return !identity_.exists;
  return identity_ == identity_of(st);
}

// The result is never null: failures are told by state_ and problem_, and without parsed_ the
// other calls answer with nothing.
std::shared_ptr<const SheetFile> SheetFile::read(const std::filesystem::path& path) {
  std::shared_ptr<SheetFile> file(new SheetFile);
  int error = 0;
  struct stat after {};
  auto text = read_all(path, error, after);
  // Set before parsing, so a file that turns out to be malformed also has an identity for
  // still_on_disk to compare.
  if (text) file->identity_ = identity_of(after);
  if (!text) {
    file->state_ = error == ENOENT ? State::Missing : State::Unusable;
    file->problem_ = std::strerror(error);
    return file;
  }
  // An empty file is no parse error: it returns with its identity, no document and state_ as
  // constructed.
  if (text->empty()) return file;
  auto parsed = std::make_unique<Parsed>();
  parsed->text = std::move(*text);
  // simdjson reads up to SIMDJSON_PADDING bytes past the end of the text. Reserving them here lets
  // the parse below pass false and skip its own padded copy; the reserve must come before data(),
  // as it may move the buffer.
  parsed->text.reserve(parsed->text.size() + simdjson::SIMDJSON_PADDING);
  dom::element root;
  if (auto failed = parsed->parser.parse(parsed->text.data(), parsed->text.size(), false).get(root)) {
    file->state_ = State::Unusable;
    file->problem_ = simdjson::error_message(failed);
    return file;
  }
  if (root.get_object().get(parsed->root) != simdjson::SUCCESS) {
    file->state_ = State::Unusable;
    file->problem_ = "not a JSON object";
    return file;
  }

  // What the page's store keeps of a loaded document: sheets and relations
  // with their text keys, the stored songs by key.
  dom::array sheets;
  if (auto value = field(parsed->root, "sheets"); value && value->get_array().get(sheets) == simdjson::SUCCESS) {
    for (dom::element s : sheets) {
      dom::object sheet;
      std::string_view id;
      // Only an object with a text id is listed. The others are left out of summaries and rows but
      // still travel in part 0, which copies the whole array.
      if (s.get_object().get(sheet) == simdjson::SUCCESS && field(sheet, "id") &&
          field(sheet, "id")->get_string().get(id) == simdjson::SUCCESS)
        parsed->sheets.push_back(sheet);
    }
  }
  dom::object items;
  if (auto value = field(parsed->root, "items"); value && value->get_object().get(items) == simdjson::SUCCESS) {
    parsed->items_object = items;
    for (auto member : items) {
      // Keeps each member in file order, repeated keys and non-objects included, because the parts
      // must reproduce the stored text's contents.
      parsed->item_members.emplace_back(member.key, member.value);
      dom::object song;
      // The last of a repeated key decides: an object followed by null under the same key leaves
      // no song, hence the erase.
      if (member.value.get_object().get(song) == simdjson::SUCCESS) parsed->items[member.key] = song;
      else parsed->items.erase(member.key);
    }
  }
  dom::array relations;
  if (auto value = field(parsed->root, "relations"); value && value->get_array().get(relations) == simdjson::SUCCESS) {
    parsed->relations_array = relations;
    for (dom::element r : relations) {
      // Recorded ahead of the checks below, so a relation they skip is still handed out in a part.
      parsed->relation_elements.push_back(r);
      dom::object relation;
      std::string_view sheet_id, platform;
      if (r.get_object().get(relation) != simdjson::SUCCESS) continue;
      auto sheet_value = field(relation, "sheetId");
      auto platform_value = field(relation, "platform");
      if (!sheet_value || sheet_value->get_string().get(sheet_id) != simdjson::SUCCESS) continue;
      if (!platform_value || platform_value->get_string().get(platform) != simdjson::SUCCESS) continue;
      auto music_id = field(relation, "musicId");
      // JavaScript's String(undefined) gives this text, so a relation without musicId gets the
      // same key as on the page.
      std::string id = music_id ? id_text(*music_id) : "undefined";
      parsed->relations.push_back(Relation{
          sheet_id, song_key(platform, id), number_field(relation, "sortOrder"), number_field(relation, "addedAt"),
          (sheet_id == kFavorite || sheet_id == kLegacyRadioSheet) && is_radio_platform(platform)});
    }
  }
  // Moving the unique_ptr afterwards does not move the object, so the pointers taken here stay
  // good.
  parsed->index_sheets();
  file->parsed_ = std::move(parsed);
  file->state_ = State::Ready;
  return file;
}

std::vector<SheetSummary> SheetFile::sheets() const {
  return parsed_ ? parsed_->summaries : std::vector<SheetSummary>{};
}

std::vector<Json> SheetFile::starred() const {
  std::vector<Json> out;
  dom::array starred;
  if (!parsed_) return out;
  if (auto value = field(parsed_->root, "starred"); value && value->get_array().get(starred) == simdjson::SUCCESS)
    for (dom::element s : starred) out.push_back(to_json(s));
  return out;
}

std::optional<SheetRows> SheetFile::rows(std::string_view sheet_id, std::size_t limit) const {
  // The legacy radio sheet is answered like an unknown one, even if the file lists it.
  if (!parsed_ || sheet_id == kLegacyRadioSheet) return std::nullopt;
  auto sheet = std::find_if(parsed_->sheets.begin(), parsed_->sheets.end(),
                            [&](dom::object s) { return text_field(s, "id") == sheet_id; });
  if (sheet == parsed_->sheets.end()) return std::nullopt;
  // The position in `sheets` is also the position in `summaries`. If two sheets share an id, the
  // first is used.
  SheetRows out{parsed_->summaries[static_cast<std::size_t>(sheet - parsed_->sheets.begin())], {}};
  static const std::vector<const Relation*> none;
  auto found = parsed_->sorted.find(sheet_id);
  const auto& relations = found == parsed_->sorted.end() ? none : found->second;
  for (const Relation* r : relations) {
    // The limit counts songs listed, not relations visited: with a limit of 2 and the first song
    // not stored, the second and third are given. A limit of 0 gives the summary alone.
    if (out.songs.size() >= limit) break;
    auto song = parsed_->item(r->key);
    if (!song) continue;
    auto get = [&](std::string_view key) {
      // An absent member becomes JSON null, so each listed song has all its fields.
      auto value = field(*song, key);
      return value ? to_json(*value) : Json();
    };
    out.songs.push_back(ListedSong{get("platform"), get("id"), get("title"), get("artist"), get("album"),
                                   get("duration"), get("artwork")});
  }
  return out;
}

std::size_t SheetFile::part_count() const {
  if (!parsed_) return 0;
  // Rounds up: 12,000 relations make 3 slices and 1,500 items make 2, which with part 0 gives 6
  // parts.
  auto slices = [](std::size_t n, std::size_t per) { return (n + per - 1) / per; };
  return 1 + slices(parsed_->relation_elements.size(), kRelationsPerPart) +
         slices(parsed_->item_members.size(), kItemsPerPart);
}

std::string SheetFile::part(std::size_t index) const {
  if (!parsed_ || index >= part_count()) return "null";
  std::string out = "{";
  if (index == 0) {
    for (auto member : parsed_->root) {
      // A member of another type than expected has no slices of its own, so it is copied here as
      // it stands instead of being emptied.
      bool sliced =
          (member.key == "relations" && parsed_->relations_array) || (member.key == "items" && parsed_->items_object);
      if (out.size() > 1) out.push_back(',');
      // simdjson gives keys unescaped, so quotes and control characters have to be escaped again;
      // minified values already are.
      out += Json(std::string(member.key)).dump(-1, ' ', false, Json::error_handler_t::replace);
      out.push_back(':');
      out += sliced ? (member.key == "items" ? "{}" : "[]") : simdjson::minify(member.value);
    }
    return out + "}";
  }
  // Must match the rounding in part_count, since it decides where the items begin. With 12,000
  // relations, parts 1 to 3 hold relations, part 3 only 10,000 to 11,999, and part 4 starts at
  // item 0.
  std::size_t relation_parts = (parsed_->relation_elements.size() + kRelationsPerPart - 1) / kRelationsPerPart;
  if (index - 1 < relation_parts) {
    std::size_t from = (index - 1) * kRelationsPerPart;
    std::size_t to = std::min(from + kRelationsPerPart, parsed_->relation_elements.size());
    out += "\"relations\":[";
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) out.push_back(',');
      out += simdjson::minify(parsed_->relation_elements[i]);
    }
    return out + "]}";
  }
  std::size_t from = (index - 1 - relation_parts) * kItemsPerPart;
  std::size_t to = std::min(from + kItemsPerPart, parsed_->item_members.size());
  out += "\"items\":{";
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(',');
    out += Json(std::string(parsed_->item_members[i].first)).dump(-1, ' ', false, Json::error_handler_t::replace);
    out.push_back(':');
    out += simdjson::minify(parsed_->item_members[i].second);
  }
  return out + "}}";
}

// Each slice points at a song vector inside `lists`, so `lists` must be complete before the first
// slice is made and must not change after.
struct BackupDocument::Parsed {
  std::string text;
  dom::parser parser;
  dom::element root;
  // The sheets whose song list is sliced into parts: position, songs.
  std::vector<std::pair<std::size_t, std::vector<dom::element>>> lists;
  struct Slice {
    std::size_t sheet;  // position in "musicSheets"
    const std::vector<dom::element>* songs;
    std::size_t from, to;
  };
  std::vector<Slice> slices;
};

BackupDocument::~BackupDocument() = default;

std::shared_ptr<const BackupDocument> BackupDocument::parse(std::string text) {
  std::shared_ptr<BackupDocument> document(new BackupDocument);
  auto parsed = std::make_unique<Parsed>();
  parsed->text = std::move(text);
  parsed->text.reserve(parsed->text.size() + simdjson::SIMDJSON_PADDING);
  if (auto failed = parsed->parser.parse(parsed->text.data(), parsed->text.size(), false).get(parsed->root)) {
    // A failed parse returns a document with problem_ and no parts, not null.
    document->problem_ = simdjson::error_message(failed);
    return document;
  }
  // A key given twice is left to the page's parser (which takes the last).
  auto once = [](dom::object object, std::string_view key) {
    int seen = 0;
    for (auto member : object) seen += member.key == key;
    return seen == 1;
  };
  dom::object root;
  dom::array sheets;
  // Whatever fails these checks is simply not sliced; part 0 then carries it in full.
  if (parsed->root.get_object().get(root) == simdjson::SUCCESS && once(root, "musicSheets")) {
    if (auto value = field(root, "musicSheets"); value && value->get_array().get(sheets) == simdjson::SUCCESS) {
      std::size_t position = 0;
      for (dom::element s : sheets) {
        dom::object sheet;
        dom::array songs;
        if (s.get_object().get(sheet) == simdjson::SUCCESS && once(sheet, "musicList")) {
          if (auto list = field(sheet, "musicList"); list && list->get_array().get(songs) == simdjson::SUCCESS) {
            parsed->lists.emplace_back(position, std::vector<dom::element>(songs.begin(), songs.end()));
          }
        }
        // Advances for sheets that are not sliced too, so the number is the true index in the
        // array.
        ++position;
      }
    }
  }
  // A list of 2,500 songs gives slices 0 to 1,000, 1,000 to 2,000 and 2,000 to 2,500, the end
  // excluded. An empty list gives none, as the [] in part 0 is already complete.
  for (const auto& [position, songs] : parsed->lists)
    for (std::size_t from = 0; from < songs.size(); from += kSongsPerPart)
      parsed->slices.push_back({position, &songs, from, std::min(from + kSongsPerPart, songs.size())});
  document->parsed_ = std::move(parsed);
  return document;
}

std::shared_ptr<const BackupDocument> BackupDocument::read(const std::filesystem::path& path) {
  int error = 0;
  struct stat after {};
  auto text = read_all(path, error, after);
  // Null means the file could not be read or is not UTF-8; malformed JSON comes back from parse as
  // a document with a problem instead.
  if (!text || !simdjson::validate_utf8(text->data(), text->size())) return nullptr;
  return parse(std::move(*text));
}

std::size_t BackupDocument::part_count() const { return parsed_ ? 1 + parsed_->slices.size() : 0; }

std::string BackupDocument::part(std::size_t index) const {
  if (!parsed_ || index >= part_count()) return "null";
  auto key = [](std::string_view name) {
    return Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  if (index == 0) {
    dom::object root;
    // With nothing sliced, part 0 is the entire document and the only part.
    if (parsed_->lists.empty() || parsed_->root.get_object().get(root) != simdjson::SUCCESS)
      return simdjson::minify(parsed_->root);
    std::string out = "{";
    for (auto member : root) {
      if (out.size() > 1) out.push_back(',');
      out += key(member.key) + ":";
      if (member.key != "musicSheets") {
        out += simdjson::minify(member.value);
        continue;
      }
      out.push_back('[');
      std::size_t position = 0;
      // The lists were gathered in ascending position, so one iterator moving forward alongside
      // the sheets finds each of them.
      auto list = parsed_->lists.begin();
      dom::array sheets;
      if (member.value.get_array().get(sheets) != simdjson::SUCCESS) return simdjson::minify(parsed_->root);
      for (dom::element s : sheets) {
        if (position > 0) out.push_back(',');
        dom::object object;
        bool sliced = list != parsed_->lists.end() && list->first == position &&
                      s.get_object().get(object) == simdjson::SUCCESS;  // so for every listed one
        if (!sliced) {
          out += simdjson::minify(s);
        } else {
          ++list;
          std::string sheet = "{";
          for (auto m : object) {
            if (sheet.size() > 1) sheet.push_back(',');
            // The emptied list keeps its place among the sheet's members, so member order is
            // unchanged.
            sheet += key(m.key) + ":" + (m.key == "musicList" ? std::string("[]") : simdjson::minify(m.value));
          }
          out += sheet + "}";
        }
        ++position;
      }
      out.push_back(']');
    }
    return out + "}";
  }
  // Part 0 is the head, so slice 0 is part 1. The sheet is named by position because parsing asks
  // no id of it.
  const auto& slice = parsed_->slices[index - 1];
  std::string out = "{\"sheet\":" + std::to_string(slice.sheet) + ",\"musicList\":[";
  for (std::size_t i = slice.from; i < slice.to; ++i) {
    if (i > slice.from) out.push_back(',');
    out += simdjson::minify((*slice.songs)[i]);
  }
  return out + "]}";
}

}  // namespace qirvo::sheet_file
