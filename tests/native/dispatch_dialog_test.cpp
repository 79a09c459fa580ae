// The open and save dialog commands: how the options are read (object and
// array form, the refusals), what the dialog is asked to show, and the
// answers for picks and cancels.
#include <gtest/gtest.h>

#include "commands/dialog.h"
#include "core/known_folders.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

using testing::TestApp;

// The app's dialog service is scripted: a test queues an answer before the dispatch and afterwards
// inspects the last recorded request. An open dialog with no queued answer behaves like a cancel.
struct DialogTest : ::testing::Test {
  DialogTest() { register_dialog_commands(table); }
  TestApp app;
  CommandTable table;
};

// Flattens each choice to one string, such as "音频: mp3 flac", so a single comparison covers
// labels, extensions and their order.
std::vector<std::string> labels(const std::vector<FileTypeChoice>& choices) {
  std::vector<std::string> out;
  for (const auto& c : choices) {
    std::string s = c.label + ":";
    for (const auto& e : c.extensions) s += " " + e;
    out.push_back(s);
  }
  return out;
}

TEST_F(DialogTest, OpenDialogKindFollowsTheTwoPropertyWords) {
  // The words count by presence, so order and repeats do not matter. They are matched with their
  // exact case, and a misspelt word is ignored rather than refused.
  struct Case {
    const char* options;
    bool directories, multiple;
  } cases[] = {
      {"null", false, false},
      {R"({})", false, false},
      {R"({"properties": ["openFile"]})", false, false},
      {R"({"properties": ["openDirectory"]})", true, false},
      {R"({"properties": ["openFile", "multiSelections"]})", false, true},
      {R"({"properties": ["multiSelections", "openDirectory", "openDirectory"]})", true, true},
      {R"({"properties": ["OpenDirectory", "multiselections"]})", false, false},
  };
  for (const auto& c : cases) {
    // One path is queued whatever the kind, which shows that a single pick is still answered as an
    // array.
    app.dialog_service.open_answers.push_back(std::vector<std::string>{"/music/a.mp3"});
    // The options are spliced in as raw JSON so that a case can also be null.
    auto a = app.dispatch(table, "show_open_dialog", std::string(R"({"options": )") + c.options + "}");
    EXPECT_EQ(a.text, R"(["/music/a.mp3"])") << c.options;
    const auto& r = app.dialog_service.open_requests.back();
    EXPECT_EQ(r.directories, c.directories) << c.options;
    EXPECT_EQ(r.multiple, c.multiple) << c.options;
  }
  // No options at all: a plain single-file dialog.
  app.dialog_service.open_answers.push_back(std::nullopt);
  EXPECT_EQ(app.dispatch(table, "show_open_dialog", "{}").text, "null");
  const auto& plain = app.dialog_service.open_requests.back();
  EXPECT_TRUE(plain.title.empty() && plain.starting_folder.empty() && plain.choices.empty());
}

TEST_F(DialogTest, CancelAnswersNullAndSeveralPicksKeepTheirOrder) {
  // A cancel is null even when several picks were allowed, not an empty array.
  app.dialog_service.open_answers.push_back(std::nullopt);
  EXPECT_EQ(app.dispatch(table, "show_open_dialog", R"({"options": {"properties": ["multiSelections"]}})").text,
            "null");
  // The paths are deliberately unsorted, so any sorting on the way back would show.
  app.dialog_service.open_answers.push_back(std::vector<std::string>{"/b", "/a", "/c d"});
  EXPECT_EQ(app.dispatch(table, "show_open_dialog", R"({"options": {"properties": ["multiSelections"]}})").text,
            R"(["/b","/a","/c d"])");
  app.dialog_service.save_answers.push_back(std::nullopt);
  EXPECT_EQ(app.dispatch(table, "show_save_dialog", "{}").text, "null");
  // A save answer is one plain string, unlike the array of the open dialog, and null options are
  // as good as none.
  app.dialog_service.save_answers.push_back("/home/u/backup.json");
  EXPECT_EQ(app.dispatch(table, "show_save_dialog", R"({"options": null})", "lyric").text, R"("/home/u/backup.json")");
}

TEST_F(DialogTest, FiltersWithoutUsableExtensionsAreNotOffered) {
  auto a = app.dispatch(table, "show_open_dialog", R"({"options": {
      "title": "导入歌单", "defaultPath": "D:\\Music\\song.mp3", "buttonLabel": "OK",
      "filters": [
        {"name": "音频", "extensions": ["mp3", "flac"]},
        {"name": "All", "extensions": ["*"]},
        {"extensions": ["js"]},
        {"name": "", "extensions": ["lrc"]},
        {"name": "dot", "extensions": [".json"]},
        {"name": "mixed", "extensions": ["", "*", ".a", "b", "*x"]},
        ["arr", ["m4a"]],
        {"name": "none"}
      ]}})");
  EXPECT_EQ(a.text, "null");
  // The request is recorded even though the dialog was answered as cancelled.
  const auto& r = app.dialog_service.open_requests.back();
  EXPECT_EQ(r.title, "导入歌单");
  EXPECT_EQ(r.starting_folder, "D:\\Music\\song.mp3");  // the open dialog does not split it
  // Eight filters go in and five come out. "All", "dot" and "none" drop out because no extension
  // is left: a bare "*", one with a leading dot, and none at all. "mixed" keeps only "b" and "*x".
  // A missing or empty name becomes "Files", and the array form works like the object form.
  EXPECT_EQ(labels(r.choices),
            (std::vector<std::string>{"音频: mp3 flac", "Files: js", "Files: lrc", "mixed: b *x", "arr: m4a"}));
}

TEST_F(DialogTest, SaveDefaultPathSplitsAtTheLastSeparatorOfEitherKind) {
  struct Case {
    const char* default_path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"lyrics.lrc", "", "lyrics.lrc"},
      {"/backup.json", "", "/backup.json"},
      {"\\x.json", "", "\\x.json"},
      {"D:/data/x.json", "D:/data", "x.json"},
      {"D:\\data\\", "D:\\data", ""},
      {"C:\\song.lrc", "C:", "song.lrc"},
      {"/home/u/Music/a b.lrc", "/home/u/Music", "a b.lrc"},
      {"/home\\u/mixed\\name.txt", "/home\\u/mixed", "name.txt"},
      {"", "", ""},
  };
  // A bare name (or none) starts in the home folder, never the program's working folder.
  const std::string home = known_folders::home().value_or("").string();
  // With an empty home, the comparison below could not tell a start in the home folder from no
  // starting folder at all.
  ASSERT_FALSE(home.empty());
  for (const auto& c : cases) {
    // Building the arguments through Json escapes the backslashes of the Windows paths.
    app.dispatch(table, "show_save_dialog", Json{{"options", {{"defaultPath", c.default_path}}}}.dump());
    const auto& r = app.dialog_service.save_requests.back();
    EXPECT_EQ(r.starting_folder, *c.folder ? std::string(c.folder) : home) << c.default_path;
    EXPECT_EQ(r.file_name, c.name) << c.default_path;
  }
}

TEST_F(DialogTest, OptionsAreReadInObjectOrArrayFormAndRefusedOtherwise) {
  app.dialog_service.open_answers.push_back(std::nullopt);
  // In array form the title comes first and the properties fourth. Null marks a place as unset,
  // but the place must be there: arrays of one and of five elements are refused below.
  app.dispatch(table, "show_open_dialog", R"({"options": ["标题", null, null, ["multiSelections"]]})");
  EXPECT_EQ(app.dialog_service.open_requests.back().title, "标题");
  EXPECT_TRUE(app.dialog_service.open_requests.back().multiple);

  const std::string open = "invalid args `options` for command `show_open_dialog`: ";
  const std::string save = "invalid args `options` for command `show_save_dialog`: ";
  // The message names `options` even when the bad value sits deeper, as with a numeric title. Too
  // few elements and too many give different wording, and a filter in array form has its own
  // length rule.
  struct Case {
    const char* command;
    const char* options;
    std::string error;
  } cases[] = {
      {"show_open_dialog", R"({"title": 5})", open + "invalid type: integer `5`, expected a string"},
      {"show_open_dialog", R"({"filters": {}})", open + "invalid type: map, expected a sequence"},
      {"show_open_dialog", R"("x")", open + "invalid type: string \"x\", expected struct OpenDialogOptions"},
      {"show_open_dialog", R"(true)", open + "invalid type: boolean `true`, expected struct OpenDialogOptions"},
      {"show_open_dialog", R"(["t"])", open + "invalid length 1, expected struct OpenDialogOptions with 4 elements"},
      {"show_open_dialog", R"([null, null, null, null, null])",
       open + "invalid length 5, expected fewer elements in array"},
      {"show_open_dialog", R"({"filters": [null]})", open + "invalid type: null, expected struct DialogFilter"},
      {"show_open_dialog", R"({"filters": [["a"]]})",
       open + "invalid length 1, expected struct DialogFilter with 2 elements"},
      {"show_open_dialog", R"({"properties": ["a", 1]})", open + "invalid type: integer `1`, expected a string"},
      {"show_save_dialog", R"([null, null])",
       save + "invalid length 2, expected struct SaveDialogOptions with 3 elements"},
      {"show_save_dialog", R"({"filters": [{"extensions": "mp3"}]})",
       save + "invalid type: string \"mp3\", expected a sequence"},
      {"show_save_dialog", R"(12.5)", save + "invalid type: floating point `12.5`, expected struct SaveDialogOptions"},
  };
  // Both lists are counted because the cases use both commands. An unchanged sum afterwards proves
  // that refused options never open a dialog.
  size_t shown = app.dialog_service.open_requests.size() + app.dialog_service.save_requests.size();
  for (const auto& c : cases) {
    auto a = app.dispatch(table, c.command, std::string(R"({"options": )") + c.options + "}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error) << c.options;
  }
  EXPECT_EQ(app.dialog_service.open_requests.size() + app.dialog_service.save_requests.size(), shown);
}

}  // namespace
}  // namespace qirvo
