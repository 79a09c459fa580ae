/*
 * Runs the settings store against real files in a temporary home: merging patches, following
 * outside edits, refusing what is too large or malformed, and sealing passwords. patch_app_config
 * returns nullopt on success and an error text otherwise; its effect is checked in the file's
 * bytes, in load_app_config and in the announced events. The store remembers the settings in use
 * between calls, so tests that write the file directly depend on what was loaded before, and some
 * reset first. The secret tests run on the same fixture and also involve the key file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "secrets/secret_box.h"
#include "secrets/secret_key.h"
#include "settings/app_config_store.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before the test body, so events counts from the first patch; tests that prepare a
    // state clear it before the step they measure.
    bus.listen("app-config-update", [this](const Json& payload) { events.push_back(payload); });
  }
  fs::path file() const { return home.app_dir() / "app-config.json"; }
  std::vector<fs::path> corrupt_copies() const {
    std::vector<fs::path> out;
    // Iterating a folder that does not exist would throw, so no folder counts as no copies.
    if (!fs::exists(home.app_dir())) return out;
    // Only the prefix is compared, so the tests do not depend on how the rest of a copy's name is
    // formed.
    for (const auto& entry : fs::directory_iterator(home.app_dir()))
      if (entry.path().filename().string().starts_with("app-config.json.corrupt-")) out.push_back(entry.path());
    return out;
  }

  testing::TempHome home;
  EventBus bus;
  std::vector<Json> events;
};

TEST_F(SettingsStoreTest, NoFileReadsNullAndCreatesThePrivateFolder) {
  EXPECT_TRUE(load_app_config().is_null());
  // With nothing stored the fallback is the answer; asking with true and then false shows that the
  // result is not a constant.
  EXPECT_TRUE(app_setting(settings::BoolSetting{"tray.enabled", true}));
  EXPECT_FALSE(app_setting(settings::BoolSetting{"tray.enabled", false}));
  struct stat st {};
  ASSERT_EQ(::stat(home.app_dir().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Reading creates the folder but not the settings file.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsStoreTest, PatchWritesSortedPrettyTextAndEmitsThePatch) {
  ASSERT_EQ(patch_app_config(bus, Json::parse(R"({"b": 2, "a": 1})")), std::nullopt);
  // Compared byte for byte: keys are sorted although the patch named b first, the indent is two
  // spaces and no newline ends the file.
  EXPECT_EQ(read_file(file()), "{\n  \"a\": 1,\n  \"b\": 2\n}");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"patch":{"a":1,"b":2},"source":"ovane"})");
  EXPECT_FALSE(fs::exists(home.app_dir() / "app-config.json.tmp"));

  // Numbers keep their kind, texts are escaped only where JSON demands it.
  ASSERT_EQ(patch_app_config(bus, Json{{"f", 1.0}, {"s", "中/\x01\t"}, {"e", Json::object()}, {"l", Json::array()}}),
            std::nullopt);
  // a and b are still there from the first patch. The control character becomes an escape, while
  // the slash and the Chinese character stay as they are.
  EXPECT_EQ(read_file(file()),
            "{\n  \"a\": 1,\n  \"b\": 2,\n  \"e\": {},\n  \"f\": 1.0,\n  \"l\": [],\n  \"s\": \"中/\\u0001\\t\"\n}");
}

// Only top-level keys merge. Patching o with {"z": 3} drops its x and y, and a null in the patch
// is stored as a value, not taken as a request to remove the key.
TEST_F(SettingsStoreTest, MergeIsShallow) {
  struct Case {
    const char* stored;  // nullptr: no file
    const char* patch;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, R"({"a": 1})", R"({"a": 1})"},
      {R"({"a": 1, "b": 2})", R"({"a": null})", R"({"a": null, "b": 2})"},
      {R"({"o": {"x": 1, "y": 2}})", R"({"o": {"z": 3}})", R"({"o": {"z": 3}})"},
      {R"({"a": 1})", R"({"a": 1})", R"({"a": 1})"},
      {R"({"a": 1})", R"({})", R"({"a": 1})"},
      // A valid file whose root is not an object holds no settings.
      {R"([1, 2])", R"({"a": 1})", R"({"a": 1})"},
      {R"("text")", R"({"a": 1})", R"({"a": 1})"},
  };
  for (const auto& c : cases) {
    // Without this a case with no stored text would merge into the previous case's result.
    fs::remove(file());
    if (c.stored) write_file(file(), c.stored);
    events.clear();
    ASSERT_EQ(patch_app_config(bus, Json::parse(c.patch)), std::nullopt) << c.patch;
    EXPECT_EQ(Json::parse(read_file(file())), Json::parse(c.expected)) << (c.stored ? c.stored : "(none)");
    EXPECT_EQ(load_app_config(), Json::parse(c.expected));
    ASSERT_EQ(events.size(), 1u) << "an unchanged value still rewrites and announces";
    // The event carries the patch as it was given, not the merged settings.
    EXPECT_EQ(events[0]["patch"], Json::parse(c.patch));
  }
}

TEST_F(SettingsStoreTest, UnusableFileIsSetAsideBeforeTheFirstWrite) {
  const std::string cases[] = {
      "{\"a\": ",                   // invalid JSON
      "\xEF\xBB\xBF{\"a\": true}",  // valid JSON behind a byte-order mark
      "{\"a\": \"\xFF\xFE\"}",      // not UTF-8
      "{\"a\": true} trailing",     // text after the value
  };
  for (const auto& bytes : cases) {
    // Copies left by the previous case would break the count of exactly one below.
    for (const auto& old : corrupt_copies()) fs::remove(old);
    reset_app_config(bus);  // no settings in use: the file is found broken at the start
    write_file(file(), bytes);
    // Broken content reads as no settings here because the reset left none in use; otherwise the
    // previous case's {"b": 1} would still be served.
    EXPECT_TRUE(load_app_config().is_null());
    EXPECT_FALSE(app_setting(settings::BoolSetting{"a", false}));
    EXPECT_EQ(read_file(file()), bytes) << "a read never touches the file";

    ASSERT_EQ(patch_app_config(bus, Json{{"b", 1}}), std::nullopt);
    EXPECT_EQ(load_app_config(), (Json{{"b", 1}}));
    auto copies = corrupt_copies();
    // The read before the patch made no copy; only the write sets the file aside, and it does so
    // once.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), bytes) << "the unusable file is kept byte for byte";
  }
}

// The store reads from its snapshot and follows the file: a hand edit (even
// one in place that keeps the size and the modification time) is picked up
// at the next read, a removed file empties the settings, and a file that
// cannot be used never replaces the settings in use; the next write sets it
// aside and starts from those.
TEST_F(SettingsStoreTest, TheSnapshotFollowsChangesMadeFromOutside) {
  ASSERT_EQ(patch_app_config(bus, Json{{"network.proxy.host", "b.lan"}, {"network.proxy.password", "pw"}}),
            std::nullopt);
  EXPECT_EQ(load_app_config()["network.proxy.host"], "b.lan");

  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  std::string text = read_file(file());
  // The new host has the same five characters' length as the old one, so the file size does not
  // change.
  text.replace(text.find("b.lan"), 5, "c.lan");
  {
    // Opened for reading and writing without truncation, so the bytes are replaced in the same
    // file, not in a new one renamed over it.
    std::fstream out(file(), std::ios::in | std::ios::out | std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // Puts back the access and modification times taken before the edit. The change time cannot be
  // set this way and still moves.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
  EXPECT_EQ(load_app_config()["network.proxy.host"], "c.lan");
  EXPECT_EQ(load_app_config()["network.proxy.password"], "pw") << "secrets of a re-read file are opened again";

  const Json in_use = load_app_config();
  // Valid JSON that is unusable only for its size: the text around the padding adds 11 bytes to a
  // string that already fills the bound.
  const std::string too_large = "{\"pad\": \"" + std::string(kMaxSettingsFileBytes, 'x') + "\"}";
  for (const std::string& broken : {std::string("{\"network.proxy.host\": "), too_large}) {
    write_file(file(), broken);
    EXPECT_EQ(load_app_config(), in_use) << broken.substr(0, 40);
    // x is in neither the broken text nor the settings in use, so the fallback is returned.
    EXPECT_TRUE(app_setting(settings::BoolSetting{"x", true}));
  }
  events.clear();
  ASSERT_EQ(patch_app_config(bus, Json{{"x", false}}), std::nullopt);
  // The write builds on the settings in use before the file broke, not on an empty object, so host
  // and password survive.
  Json expected = in_use;
  expected["x"] = false;
  EXPECT_EQ(load_app_config(), expected);
  // Only the host is compared in the raw file, since the password is sealed there.
  EXPECT_EQ(Json::parse(read_file(file()))["network.proxy.host"], "c.lan");
  // Two broken texts were on disk in turn, but reads set nothing aside, so the single copy holds
  // the one present at the write.
  ASSERT_EQ(corrupt_copies().size(), 1u);
  EXPECT_EQ(read_file(corrupt_copies()[0]), too_large);

  fs::remove(file());
  EXPECT_TRUE(load_app_config().is_null()) << "a removed file is no settings, as after a reset";
  write_file(file(), R"({"a": 1})");
  EXPECT_EQ(load_app_config(), (Json{{"a", 1}}));
}

// Settings values and the file have a size bound: past it the patch is
// refused with a clear text, nothing is written and nothing announced.
TEST_F(SettingsStoreTest, OversizedValuesAndFilesAreRefused) {
  ASSERT_EQ(patch_app_config(bus, Json{{"a", 1}}), std::nullopt);
  const std::string before = read_file(file());
  events.clear();
  const std::string at_limit(kMaxSettingValueBytes - 2, 'x');  // its JSON text has two quotes more
  struct Case {
    Json patch;
    const char* error;  // a part of the refusal; nullptr: accepted
  };
  // The bound counts the value's JSON text, not its characters. The list is over by four bytes,
  // two brackets and two quotes, and p1 by exactly one.
  std::vector<Case> cases = {
      {Json{{"big", std::string(100 * 1024 * 1024, 'x')}}, "设置项“big”的值过大（上限 256 KB），设置未保存"},
      {Json{{"list", Json::array({std::string(kMaxSettingValueBytes, 'y')})}}, "设置项“list”的值过大"},
      {Json{{"p1", at_limit + "x"}}, "设置项“p1”的值过大"},
  };
  // Five values each within the bound but together past the file's bound.
  Json many = Json::object();
  // By the limits named in the messages, five values of 256 KB make 1280 KB, past the 1 MB allowed
  // for the file.
  for (int i = 0; i < 5; ++i) many["k" + std::to_string(i)] = at_limit;
  cases.push_back({many, "设置文件将超过 1 MB 的上限，设置未保存"});
  for (const auto& c : cases) {
    auto error = patch_app_config(bus, c.patch);
    ASSERT_TRUE(error.has_value()) << c.error;
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    // Checked after each refusal, so one that wrote part of a patch would show at its own case.
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(load_app_config(), (Json{{"a", 1}}));
  }
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(patch_app_config(bus, Json{{"p1", at_limit}}), std::nullopt) << "a value at the bound is taken";
}

TEST_F(SettingsStoreTest, PatchThatIsNotAnObjectChangesNothing) {
  ASSERT_EQ(patch_app_config(bus, Json{{"a", 1}}), std::nullopt);
  const std::string before = read_file(file());
  events.clear();
  // null is refused too, although load_app_config gives null for no settings. An empty object, by
  // contrast, is a valid patch.
  for (const char* patch : {"null", "[1, 2]", "\"text\"", "3", "true"}) {
    auto error = patch_app_config(bus, Json::parse(patch));
    EXPECT_TRUE(error.has_value()) << patch;
    EXPECT_EQ(read_file(file()), before) << patch;
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(SettingsStoreTest, ABooleanSettingTakesOnlyJsonBooleans) {
  struct Case {
    const char* stored;
    bool fallback;
    bool expected;
  };
  // The fallbacks are picked to expose loose conversion: "true" and 1 come with a false fallback,
  // so treating either as true would fail. Stored booleans are paired with the opposite fallback.
  const Case cases[] = {
      {R"({"k": true})", false, true}, {R"({"k": false})", true, false}, {R"({"k": "true"})", false, false},
      {R"({"k": 1})", false, false},   {R"({"k": null})", true, true},   {R"({"other": true})", false, false},
      {R"([true])", true, true},       {R"(true)", false, false},
  };
  for (const auto& c : cases) {
    // Written past the store, so each case relies on the next read noticing the new file. All of
    // these are valid JSON; a broken one would leave the previous case's settings in use.
    write_file(file(), c.stored);
    EXPECT_EQ(app_setting(settings::BoolSetting{"k", c.fallback}), c.expected) << c.stored;
  }
}

TEST_F(SettingsStoreTest, TemporaryNameTakenByAFolderStillWrites) {
  fs::create_directories(home.app_dir() / "app-config.json.tmp");
  ASSERT_EQ(patch_app_config(bus, Json{{"a", 1}}), std::nullopt);
  EXPECT_EQ(load_app_config(), (Json{{"a", 1}}));
  EXPECT_EQ(events.size(), 1u);
  // No stray temporaries besides the folder that was there before.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.app_dir())) ++entries;
  // The folder that took the temporary name, and the settings file itself.
  EXPECT_EQ(entries, 2u);
}

TEST_F(SettingsStoreTest, FailedWriteKeepsThePreviousFileWhole) {
  ASSERT_EQ(patch_app_config(bus, Json{{"a", "original"}}), std::nullopt);
  const std::string before = read_file(file());
  events.clear();

  // A write that cannot complete (here: a file-size limit smaller than the
  // new settings) must fail without truncating the old file.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  // Lowers only the soft limit, which a process may raise again up to the hard one. 64 bytes
  // cannot hold the 500-character value.
  limited.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // With SIGXFSZ ignored, writing past the limit returns an error instead of ending the process.
  // The limit covers the whole process, so it is lifted before any assertion can leave the test.
  auto error = patch_app_config(bus, Json{{"big", std::string(500, 'x')}});
  ::setrlimit(RLIMIT_FSIZE, &saved);

  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(read_file(file()), before);
  EXPECT_TRUE(events.empty());
  // Neither a half-written temporary nor a set-aside copy may remain.
  for (const auto& e : fs::directory_iterator(home.app_dir()))
    EXPECT_EQ(e.path().filename(), "app-config.json") << "left behind: " << e.path();
}

TEST_F(SettingsStoreTest, ResetDeletesAndAnnouncesAnEmptyPatch) {
  ASSERT_EQ(patch_app_config(bus, Json{{"a", 1}}), std::nullopt);
  events.clear();
  reset_app_config(bus);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(load_app_config().is_null());
  reset_app_config(bus);  // no file: still announced
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.dump(), R"({"patch":{},"source":"ovane"})");
}

TEST_F(SettingsStoreTest, PatchAnnouncesUnderTheLockAndResetAfterIt) {
  std::vector<bool> lock_free;
  bus.listen("app-config-update", [&](const Json&) {
    bool free = config_lock().try_lock();
    if (free) config_lock().unlock();
    lock_free.push_back(free);
  });
  ASSERT_EQ(patch_app_config(bus, Json{{"a", 1}}), std::nullopt);
  reset_app_config(bus);
  // One entry per announcement: false for the patch, true for the reset. Patch events therefore
  // arrive in the order of the writes, and a listener must not wait for this lock during one.
  EXPECT_EQ(lock_free, (std::vector<bool>{false, true}));
}

class SettingsSecretTest : public SettingsStoreTest {};

TEST_F(SettingsSecretTest, PasswordsAreSealedInTheFileAndPlainForReaders) {
  ASSERT_EQ(patch_app_config(bus, Json{{"network.proxy.password", "hunter2"}, {"backup.webdav.password", "秘密"}}),
            std::nullopt);
  const std::string text = read_file(file());
  // Searched in the whole text, so a plain copy under another key would be found as well.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("秘密"), std::string::npos);
  Json stored = Json::parse(text);
  EXPECT_TRUE(is_protected_secret(stored["network.proxy.password"].get<std::string>()));
  EXPECT_NE(stored["network.proxy.password"], stored["backup.webdav.password"]);
  EXPECT_EQ(load_app_config()["network.proxy.password"], "hunter2");
  EXPECT_EQ(load_app_config()["backup.webdav.password"], "秘密");

  // The key file is private to the user.
  auto key_file = secret_key_file_path();
  ASSERT_TRUE(key_file.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(key_file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_file->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(key_file->string().starts_with(home.app_dir().string())) << "key kept apart from the settings";
}

TEST_F(SettingsSecretTest, StoredFormsOnRead) {
  // Sealed under this home's key, the same one the store uses to open it below.
  auto sealed = protect_secret("pw");
  ASSERT_TRUE(sealed.has_value());
  struct Case {
    Json stored;
    Json read;
  };
  // A sealed text that cannot be opened reads as an empty string, not as an error or as the raw
  // text. Text without the prefix passes through, and so do null and numbers.
  const Case cases[] = {
      {*sealed, "pw"},
      {"plain-from-an-older-file", "plain-from-an-older-file"},
      {std::string(kProtectedSecretPrefix) + "AAAA", ""},  // sealed under no key we hold
      {std::string(kProtectedSecretPrefix) + "not base64!", ""},
      {nullptr, nullptr},
      {42, 42},
  };
  for (const auto& c : cases) {
    write_file(file(), Json{{"network.proxy.password", c.stored}}.dump());
    EXPECT_EQ(load_app_config()["network.proxy.password"], c.read) << c.stored;
  }
}

TEST_F(SettingsSecretTest, UnopenableValueIsKeptUntilAPatchNamesIt) {
  // A value sealed under a key that is no longer there (another account,
  // a lost key file) reads as "" and survives unrelated writes unchanged.
  ASSERT_EQ(patch_app_config(bus, Json{{"backup.webdav.password", "old"}}), std::nullopt);
  // Taken from the raw file, because load_app_config would give the opened password.
  const Json sealed_elsewhere = Json::parse(read_file(file()))["backup.webdav.password"];
  fs::remove(*secret_key_file_path());
  testing::TempHome other_home;  // a different key file from here on
  write_file(other_home.app_dir() / "app-config.json",
             Json{{"backup.webdav.password", sealed_elsewhere}, {"network.proxy.password", "plain"}}.dump());
  // From here the tests look at this path; file() still goes by the fixture's own home.
  fs::path other_file = other_home.app_dir() / "app-config.json";

  EXPECT_EQ(load_app_config()["backup.webdav.password"], "");
  ASSERT_EQ(patch_app_config(bus, Json{{"x", 1}}), std::nullopt);
  Json stored = Json::parse(read_file(other_file));
  // The value was read as an empty string, yet the write must carry the sealed text over. Writing
  // back what readers see would destroy a password that its own key could still open.
  EXPECT_EQ(stored["backup.webdav.password"], sealed_elsewhere);
  // A plain text found in the file is sealed at the next write.
  EXPECT_TRUE(is_protected_secret(stored["network.proxy.password"].get<std::string>()));
  EXPECT_EQ(load_app_config()["network.proxy.password"], "plain");

  // Naming the key in a patch is what finally replaces the unopenable value, now sealed under the
  // current key.
  ASSERT_EQ(patch_app_config(bus, Json{{"backup.webdav.password", "new"}}), std::nullopt);
  EXPECT_EQ(load_app_config()["backup.webdav.password"], "new");
}

// Patched values are taken as plain text whatever they look like. If the prefix were trusted, this
// text would be stored as it is and read back empty, as the same text does when it is found in the
// file.
TEST_F(SettingsSecretTest, PatchedTextThatLooksSealedIsStillSealed) {
  const std::string tricky = std::string(kProtectedSecretPrefix) + "AAAA";
  ASSERT_EQ(patch_app_config(bus, Json{{"network.proxy.password", tricky}}), std::nullopt);
  EXPECT_EQ(load_app_config()["network.proxy.password"], tricky);
}

}  // namespace
}  // namespace qirvo
