// The music sheet document read natively: what the sheet list and a sheet's
// first rows show, the document handed over in parts, and the files the page
// must judge itself.
#include "sheet_file/sheet_file.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace qirvo {
namespace {

using sheet_file::SheetFile;

std::shared_ptr<const SheetFile> read_text(const testing::TempHome& home, const std::string& text) {
  auto path = home.root() / "music-sheet.json";
  testing::write_file(path, text);
  return SheetFile::read(path);
}

Json relation(const std::string& sheet, const std::string& platform, Json id, double sort_order, double added_at) {
  return {
      {"sheetId", sheet}, {"platform", platform}, {"musicId", id}, {"sortOrder", sort_order}, {"addedAt", added_at}};
}

Json song(const std::string& platform, const std::string& id, Json artwork = nullptr) {
  return {{"platform", platform}, {"id", id},       {"title", "t" + id},  {"artist", "a"},
          {"album", "b"},         {"duration", 60}, {"artwork", artwork}, {"raw", "{\"id\":\"" + id + "\"}"}};
}

Json sheet(const std::string& id, const std::string& type, Json artwork = nullptr) {
  return {{"id", id},      {"title", id},           {"artwork", artwork}, {"description", nullptr},
          {"type", type},  {"folderPath", nullptr}, {"sortOrder", 0},     {"createdAt", 1},
          {"updatedAt", 1}};
}

std::string key(const std::string& platform, const std::string& id) { return platform + std::string(1, '\0') + id; }

// Favourites: songs 1 to 3 (2 has no stored record), an old radio song, and a
// numeric id; a user sheet with its own artwork; a sheet left in no order.
Json sample_document() {
  Json items = Json::object();
  items[key("p", "1")] = song("p", "1", "art1");
  items[key("p", "3")] = song("p", "3", "art3");
  items[key("p", "7")] = song("p", "7");
  items[key("radio-browser", "r")] = song("radio-browser", "r", "radio-art");
  return {{"sheets",
           {sheet("favorite", "user"),
            sheet("mine", "user", "own-art"),
            sheet("__play_queue__", "system"),
            {{"title", "no id"}}}},
          {"relations",
           {relation("favorite", "p", "1", 5, 100), relation("favorite", "p", "2", 1, 300),
            relation("favorite", "p", "3", 9, 200), relation("favorite", "radio-browser", "r", 0, 900),
            relation("favorite", "p", 7, 7, 50), relation("mine", "p", "1", 0, 10), "not a relation"}},
          {"items", items},
          {"starred", {{{"platform", "p"}, {"id", "s1"}, {"sortOrder", 0}}}},
          {"extra", {{"kept", true}}}};
}

TEST(SheetFile, SheetListCountsSongsAndTakesTheLatestArtwork) {
  testing::TempHome home;
  auto file = read_text(home, sample_document().dump());
  ASSERT_EQ(file->state(), SheetFile::State::Ready);
  auto sheets = file->sheets();
  ASSERT_EQ(sheets.size(), 3u);  // the record without an id is left out
  EXPECT_EQ(sheets[0].record["id"], "favorite");
  // The radio song is not counted; the missing song is.
  EXPECT_EQ(sheets[0].works, 4u);
  // Song 2 was added last but has no record; song 3 (added at 200) wins.
  EXPECT_EQ(sheets[0].latest_artwork, "art3");
  EXPECT_EQ(sheets[1].works, 1u);
  EXPECT_EQ(sheets[1].latest_artwork, std::nullopt);  // it has its own
  EXPECT_EQ(sheets[2].works, 0u);
  ASSERT_EQ(file->starred().size(), 1u);
  EXPECT_EQ(file->starred()[0]["id"], "s1");
}

TEST(SheetFile, RowsFollowSortOrderAndSkipMissingAndRadioSongs) {
  testing::TempHome home;
  auto file = read_text(home, sample_document().dump());
  struct Case {
    std::string sheet;
    std::size_t limit;
    std::vector<std::string> ids;  // empty with `none`: no rows at all
    bool none = false;
  };
  for (const Case& c : std::vector<Case>{
           {"favorite", 10, {"1", "7", "3"}},
           {"favorite", 2, {"1", "7"}},
           {"mine", 10, {"1"}},
           {"__play_queue__", 10, {}},
           {"__radio_favorite__", 10, {}, true},
           {"unknown", 10, {}, true},
       }) {
    SCOPED_TRACE(c.sheet + " limit " + std::to_string(c.limit));
    auto rows = file->rows(c.sheet, c.limit);
    ASSERT_EQ(rows.has_value(), !c.none);
    if (!rows) continue;
    std::vector<std::string> ids;
    for (const auto& s : rows->songs) ids.push_back(s.id.get<std::string>());
    EXPECT_EQ(ids, c.ids);
  }
  auto favorites = file->rows("favorite", 1);
  EXPECT_EQ(favorites->sheet.works, 4u);
  EXPECT_EQ(favorites->songs[0].title, "t1");
  EXPECT_EQ(favorites->songs[0].artwork, "art1");
  EXPECT_EQ(favorites->songs[0].duration, 60);
}

// Laid over part 0 in order, the parts give the document back, in several
// slices of each list.
TEST(SheetFile, PartsGiveTheWholeDocumentBack) {
  testing::TempHome home;
  Json doc = sample_document();
  for (int i = 0; i < 45'000; ++i) doc["relations"].push_back(relation("mine", "p", std::to_string(i), i, i));
  for (int i = 0; i < 9'000; ++i) doc["items"][key("q", std::to_string(i))] = song("q", std::to_string(i));
  auto file = read_text(home, doc.dump());
  ASSERT_GT(file->part_count(), 5u);
  Json rebuilt = Json::parse(file->part(0));
  for (std::size_t i = 1; i < file->part_count(); ++i) {
    Json part = Json::parse(file->part(i));
    ASSERT_EQ(part.size(), 1u);
    if (part.contains("relations"))
      for (auto& r : part["relations"]) rebuilt["relations"].push_back(r);
    else
      for (auto& [k, v] : part["items"].items()) rebuilt["items"][k] = v;
  }
  EXPECT_EQ(rebuilt, doc);
  EXPECT_EQ(file->part(file->part_count()), "null");
}

TEST(SheetFile, FilesThePageMustJudgeItself) {
  testing::TempHome home;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file
    SheetFile::State state;
  };
  for (const Case& c : std::vector<Case>{
           {"no file", std::nullopt, SheetFile::State::Missing},
           {"empty file", "", SheetFile::State::Missing},
           {"not JSON", "{\"sheets\": [", SheetFile::State::Unusable},
           {"a list", "[1, 2]", SheetFile::State::Unusable},
           {"a number beyond 64 bits", "{\"x\": 123456789012345678901234567890}", SheetFile::State::Unusable},
           {"no lists at all", "{}", SheetFile::State::Ready},
       }) {
    SCOPED_TRACE(c.name);
    auto path = home.root() / "case.json";
    std::filesystem::remove(path);
    if (c.text) testing::write_file(path, *c.text);
    auto file = SheetFile::read(path);
    EXPECT_EQ(file->state(), c.state);
    if (c.state != SheetFile::State::Ready) {
      EXPECT_EQ(file->part_count(), 0u);
    }
  }
  EXPECT_EQ(SheetFile::read(home.root())->state(), SheetFile::State::Unusable);  // a folder
}

// A reading kept while the page saved the file since must not be served.
TEST(SheetFile, KnowsWhetherTheFileOnDiskIsStillTheOneRead) {
  testing::TempHome home;
  auto path = home.root() / "music-sheet.json";
  auto missing = SheetFile::read(path);
  EXPECT_TRUE(missing->still_on_disk(path));
  testing::write_file(path, "{}");
  EXPECT_FALSE(missing->still_on_disk(path));

  auto file = SheetFile::read(path);
  EXPECT_TRUE(file->still_on_disk(path));
  // Saved again through a temporary file and a rename, as the page saves.
  testing::write_file(home.root() / "next.json", "{\"sheets\":[]}");
  std::filesystem::rename(home.root() / "next.json", path);
  EXPECT_FALSE(file->still_on_disk(path));
  std::filesystem::remove(path);
  EXPECT_FALSE(file->still_on_disk(path));
}

// A backup document's parts, laid onto their sheets in order, give it back:
// long lists in several slices, sheets of every other shape as they were.
TEST(BackupDocument, PartsGiveTheDocumentBack) {
  using sheet_file::BackupDocument;
  Json long_sheet = {{"id", "a"}, {"title", "A"}, {"musicList", Json::array()}};
  for (int i = 0; i < 2'500; ++i) long_sheet["musicList"].push_back({{"platform", "p"}, {"id", i}, {"title", "歌"}});
  Json doc = {{"version", 1},
              {"createdAt", 5},
              {"musicSheets",
               {long_sheet,
                {{"id", "b"}, {"title", "no list"}},
                {{"id", "c"}, {"title", "C"}, {"musicList", "x"}},
                5,
                {{"musicList", {{{"platform", "p"}, {"id", "1"}}}}, {"id", "d"}}}},
              {"extra", {{"kept", true}}}};
  struct Case {
    const char* name;
    std::string text;
    std::size_t parts;
  };
  for (
      const Case& c : std::vector<Case>{
          {"long and odd sheets", doc.dump(), 1 + 3 + 1},
          // The page's parser takes the last of a key given twice: such a list is not sliced.
          {"a list given twice",
           R"({"version":1,"musicSheets":[{"id":"a","title":"A","musicList":[{"platform":"p","id":1}],"musicList":"x"}]})",
           1},
          {"sheets given twice", R"({"musicSheets":[{"id":"a","musicList":[1]}],"musicSheets":[]})", 1},
          {"no object", "[1,2]", 1},
      }) {
    SCOPED_TRACE(c.name);
    auto document = BackupDocument::parse(c.text);
    ASSERT_TRUE(document->ok()) << document->problem();
    ASSERT_EQ(document->part_count(), c.parts);
    Json rebuilt = Json::parse(document->part(0));
    for (std::size_t i = 1; i < document->part_count(); ++i) {
      Json part = Json::parse(document->part(i));
      for (auto& song : part["musicList"])
        rebuilt["musicSheets"][part["sheet"].get<std::size_t>()]["musicList"].push_back(song);
    }
    EXPECT_EQ(rebuilt, Json::parse(c.text));
    EXPECT_EQ(document->part(document->part_count()), "null");
  }
}

TEST(BackupDocument, TextsItCannotReadAreLeftToThePage) {
  using sheet_file::BackupDocument;
  auto broken = BackupDocument::parse("{\"musicSheets\": [");
  EXPECT_FALSE(broken->ok());
  EXPECT_FALSE(broken->problem().empty());
  EXPECT_EQ(broken->part_count(), 0u);
  testing::TempHome home;
  EXPECT_EQ(BackupDocument::read(home.root() / "missing.json"), nullptr);
  auto latin1 = home.root() / "latin1.json";
  testing::write_file(latin1, "{\"musicSheets\":[{\"id\":\"\xe9\"}]}");
  EXPECT_EQ(BackupDocument::read(latin1), nullptr);
  auto fine = home.root() / "fine.json";
  testing::write_file(fine, R"({"version":1,"musicSheets":[]})");
  EXPECT_EQ(Json::parse(BackupDocument::read(fine)->part(0)), Json::parse(R"({"version":1,"musicSheets":[]})"));
}

}  // namespace
}  // namespace qirvo
