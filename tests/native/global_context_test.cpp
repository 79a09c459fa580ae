// global_context_get with the Linux identity and folders, and the shell
// commands that hand URLs and paths to the desktop.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/system_util.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::TestApp;

// home comes first so that the temporary home is there before app is built and is removed after
// it. ShellCommandsTest builds on this fixture as well.
struct GlobalContextTest : ::testing::Test {
  GlobalContextTest() { register_system_util_commands(table); }
  // The unknown argument and the "lyric" label are deliberate: each test using this helper also
  // shows that extra arguments are ignored and that windows other than the main one may ask.
  Json context() {
    auto a = app.dispatch(table, "global_context_get", R"({"ignored": true})", "lyric");
    EXPECT_TRUE(a.ok) << a.text;
    return a.json();
  }
  // Reads the variable anew on each call. A path cannot be built from a null pointer, so this must
  // not be called once a test has unset XDG_CONFIG_HOME.
  fs::path config() const { return fs::path(std::getenv("XDG_CONFIG_HOME")); }
  // The temporary stream truncates the file and closes at the end of the statement, so each call
  // replaces the earlier lines before the next command runs. The config folder must already exist,
  // as a stream does not create it.
  void user_dirs(const std::string& lines) { std::ofstream(config() / "user-dirs.dirs") << lines; }

  TempHome home;
  TestApp app;
  CommandTable table;
};

TEST_F(GlobalContextTest, AnswersTheLinuxIdentityInDeclaredOrder) {
  auto a = app.dispatch(table, "global_context_get");
  std::string user_data = (config() / "QirvoPlayer").string();
  // OrderedJson keeps keys in insertion order and the comparison is on the dumped text, so the
  // order of the answer is tested too. The appPath entries are therefore assigned below in the
  // order expected; swapping two of them would fail the test.
  OrderedJson expected =
      OrderedJson::parse(R"({"appVersion": ")" QIRVO_VERSION R"(", "appPath": {}, "platform": "linux",
                                               "wayland": false, "isWin10OrAbove": false,
                                               "updateConfigured": false, "themeStoreBases": ""})");
  expected["appPath"]["defaultDownloadPath"] = user_data + "/downloads";
  expected["appPath"]["temp"] = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  expected["appPath"]["userData"] = user_data;
  expected["appPath"]["res"] = "";
  EXPECT_EQ(a.text, expected.dump());
  // Nothing is created.
  EXPECT_FALSE(fs::exists(user_data));
}

TEST_F(GlobalContextTest, DefaultDownloadFolderIsDownloadsThenMusicThenOurOwn) {
  const fs::path h = home.root();
  // Each step writes its own user-dirs text and creates its own folders. In the last one the
  // configured download folder is missing, so the configured music folder is taken, ahead of the
  // player's own folder.
  struct Step {
    const char* user_dirs;
    std::vector<const char*> folders;  // created below HOME
    fs::path expected;
  } steps[] = {
      {"", {}, config() / "QirvoPlayer/downloads"},
      {"", {"Music"}, h / "Music"},
      {"", {"Downloads"}, h / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", {"下载"}, h / "下载"},
      // A configured folder that does not exist is passed over.
      {"XDG_DOWNLOAD_DIR=\"$HOME/gone\"\nXDG_MUSIC_DIR=\"$HOME/音乐\"\n", {"音乐"}, h / "音乐"},
  };
  for (const auto& step : steps) {
    user_dirs(step.user_dirs);
    for (const char* f : step.folders) fs::create_directories(h / f);
    EXPECT_EQ(fs::path(context()["appPath"]["defaultDownloadPath"].get<std::string>()), step.expected)
        << step.user_dirs;
    // Without this, a folder such as Music from one step could still be found in the next and
    // change its answer.
    for (const char* f : step.folders) fs::remove_all(h / f);
  }
}

TEST_F(GlobalContextTest, TheTestsCatalogueMirrorsStandInForTheBuildsAndServiceValuesAreHandedOn) {
  // The simulated values stay in place while this object lives, so context() must be called within
  // its scope.
  test::ScopedSimulatedServices services(
      Json{{"values", {{"themeStore.bases", "https://a.example/store/,https://b.example/"}, {"other", "x"}}}});
  Json c = context();
  EXPECT_EQ(c["themeStoreBases"], "https://a.example/store/,https://b.example/");
  EXPECT_EQ(c["serviceValues"]["other"], "x");
}

TEST_F(GlobalContextTest, UpdatesAreOfferedOnlyWithASigningKeyAndAReleaseSource) {
  const Json source = {{"updater.manifestUrl", "https://releases.example/latest/download/latest.json"},
                       {"updater.assetPrefix", "https://releases.example/download/"}};
  // Works on a copy, so source itself stays without a key for the "a source alone" row.
  auto with_key = [&](const char* key) {
    Json values = source;
    values["updater.pubkey"] = key;
    return values;
  };
  // Key and source are tried in each combination, plus a key of two spaces, which counts as no key
  // although a source is given.
  struct Case {
    const char* what;
    Json values;
    bool offered;
  } cases[] = {
      {"neither", Json::object(), false}, {"a key alone", {{"updater.pubkey", "RWQkey"}}, false},
      {"a source alone", source, false},  {"a blank key", with_key("  "), false},
      {"both", with_key("RWQkey"), true},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that one row's values end before the next row's are set.
    test::ScopedSimulatedServices services(Json{{"values", c.values}});
    EXPECT_EQ(context()["updateConfigured"], c.offered) << c.what;
  }
}

TEST_F(GlobalContextTest, NoNameableFoldersGiveEmptyTexts) {
  // With both variables gone there is no base to derive a folder from. The command still succeeds,
  // as context() checks, and gives empty strings instead of a relative or made-up path.
  home.set_env("HOME", std::nullopt);
  home.set_env("XDG_CONFIG_HOME", std::nullopt);
  Json paths = context()["appPath"];
  EXPECT_EQ(paths["userData"], "");
  EXPECT_EQ(paths["defaultDownloadPath"], "");
  EXPECT_EQ(paths["res"], "");
}

struct ShellCommandsTest : GlobalContextTest {
  // Returns the recording list by reference, so a test can clear it between rows and still see
  // later calls.
  std::vector<std::string>& opened() { return app.desktop_services.calls; }
};

TEST_F(ShellCommandsTest, OpenExternalOpensOnlyWebMailAndPhoneLinks) {
  // Schemes match in any letter case, but the text is not trimmed: a leading space is refused. Web
  // links need the "//", so "https:example.com" is refused, while mailto and tel pass without it.
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:me@example.com", true},
      {"tel:+861234", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"smb://host/share", false},
      {"/usr/bin/xterm", false},
      {" https://example.com", false},
      {"https:example.com", false},
      {"", false},
      {"steam://run/1", false},
  };
  for (const auto& c : cases) {
    opened().clear();
    auto a = app.dispatch(table, "open_external", Json{{"url", c.url}}.dump());
    if (c.opened) {
      EXPECT_EQ(a.text, "null") << c.url;
      EXPECT_EQ(opened(), std::vector<std::string>{std::string("open_url ") + c.url});
    } else {
      EXPECT_EQ(a.text, std::string("Not allowed to open url ") + c.url);
      EXPECT_TRUE(opened().empty()) << c.url;
    }
  }
  // Targets listed in failing are refused by the test desktop, and its error text must come back
  // as the command's answer.
  app.desktop_services.failing = {"https://nohandler"};
  EXPECT_EQ(app.dispatch(table, "open_external", R"({"url": "https://nohandler"})").text,
            "no handler for https://nohandler");
}

TEST_F(ShellCommandsTest, OpenPathCreatesWhatIsMissingAsAFolderFirst) {
  fs::path base = home.root() / "dl";
  // Even "dl" does not exist yet, so parents are created as well. "song.mp3" becomes a folder too:
  // the extension plays no part.
  for (const char* rel : {"sub/folder", "song.mp3"}) {
    fs::path p = base / rel;
    EXPECT_EQ(app.dispatch(table, "open_path", Json{{"path", p.string()}}.dump()).text, "null");
    EXPECT_TRUE(fs::is_directory(p)) << rel;
    EXPECT_EQ(opened().back(), "open_path " + p.string());
  }
  std::ofstream(base / "a.txt") << "x";
  EXPECT_EQ(app.dispatch(table, "open_path", Json{{"path", (base / "a.txt").string()}}.dump()).text, "null");
  EXPECT_TRUE(fs::is_regular_file(base / "a.txt"));
  // Folders cannot be created under /proc, even by root. The answer is nevertheless the desktop's
  // own error, so a failed creation does not stop the path from being handed over.
  app.desktop_services.failing = {"/proc/nothing-here"};
  EXPECT_EQ(app.dispatch(table, "open_path", R"({"path": "/proc/nothing-here"})").text,
            "no handler for /proc/nothing-here");
}

TEST_F(ShellCommandsTest, ShowItemInFolderIsFalseForNothingAndHandsOverWholePaths) {
  EXPECT_EQ(app.dispatch(table, "show_item_in_folder", R"({"path": ""})").text, "false");
  EXPECT_EQ(app.dispatch(table, "show_item_in_folder", Json{{"path", (home.root() / "none").string()}}.dump()).text,
            "false");
  EXPECT_TRUE(opened().empty());
  // A space and double quotes in the name show that the path arrives whole, with no splitting,
  // quoting or escaping added.
  fs::path spaced = home.root() / "My Music" / "a b \"c\".mp3";
  fs::create_directories(spaced.parent_path());
  std::ofstream(spaced) << "x";
  EXPECT_EQ(app.dispatch(table, "show_item_in_folder", Json{{"path", spaced.string()}}.dump()).text, "true");
  EXPECT_EQ(opened(), std::vector<std::string>{"show_item " + spaced.string()});
  app.desktop_services.failing = {spaced.string()};
  // A desktop failure is reported as its error text, which keeps it apart from the "false" given
  // for a path that does not exist.
  EXPECT_EQ(app.dispatch(table, "show_item_in_folder", Json{{"path", spaced.string()}}.dump()).text,
            "no handler for " + spaced.string());
}

}  // namespace
}  // namespace qirvo
