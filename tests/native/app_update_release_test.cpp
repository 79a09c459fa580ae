// Releases as the updater reads them: the version order (the table the pages'
// compare-versions also checks), the change log, the manifest, and the
// signature checks against minisign's own verdicts on the same files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app_update/minisign.h"
#include "app_update/release_manifest.h"
#include "app_update/version_order.h"
#include "core/json.h"
#include "support/release_kit.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Each table row is a triple of two versions and the answer to whether the first is newer than the
// second. The rows below the loop stay here because the shared table does not hold them.
TEST(AppUpdateVersionTest, TheSharedTableOfVersionOrder) {
  const char* root = std::getenv("QIRVO_TEST_SOURCE_DIR");
  // Stops the test here, since building a path from a null pointer is undefined.
  ASSERT_NE(root, nullptr);
  Json table = Json::parse(read_file(fs::path(root) / "web/src/features/app-update/version-order.cases.json"));
  // Without this an empty table would run no row and still pass.
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"])
    EXPECT_EQ(is_newer_version(c[0].get<std::string>(), c[1].get<std::string>()), c[2].get<bool>()) << c.dump();
  // Host-only rows: the build part breaks a tie last; texts that are no
  // versions compare byte for byte.
  EXPECT_TRUE(is_newer_version("1.2.0+2", "1.2.0+1"));
  // The build part counts as higher than none, so the version without it is not the newer one.
  EXPECT_FALSE(is_newer_version("1.2.0", "1.2.0+1"));
  EXPECT_TRUE(is_newer_version("nightly-b", "nightly-a"));
}

TEST(AppUpdateManifestTest, ChangeLogKeepsNonBlankLinesUntrimmed) {
  // The same five lines are tried with both kinds of break. The empty line and the one of three
  // spaces drop out, leading spaces of kept lines stay, and no "\r" may be left at the end of a
  // line.
  for (const char* breaks : {"\n", "\r\n"}) {
    std::string notes =
        std::string("## 1.3.0") + breaks + breaks + "  - indented item" + breaks + "   " + breaks + "- second item";
    EXPECT_EQ(change_log_lines(notes), (std::vector<std::string>{"## 1.3.0", "  - indented item", "- second item"}))
        << "breaks " << Json(breaks).dump();
  }
  EXPECT_TRUE(change_log_lines(std::nullopt).empty());
}

TEST(AppUpdateManifestTest, ReadsThisPlatformsEntryAndRefusesBrokenManifests) {
  // Only the four-line shape matters here. The parser hands the signature on as text, and checking
  // it against a key is a separate step.
  const std::string sig = "untrusted comment: x\nRUQ=\ntrusted comment: y\nAA==\n";
  Json manifest{{"version", "1.3.0"},
                {"notes", "line"},
                {"pub_date", "2025-01-01T00:00:00Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", "https://h/a.tar.gz"}, {"signature", test::base64_encode(sig)}}},
                  {"linux-aarch64", {{"url", "https://h/b.tar.gz"}, {"signature", sig}}}}}};
  auto x86 = parse_release_manifest(manifest.dump(), "linux-x86_64");
  // An assertion, because the lines after it dereference the result.
  ASSERT_TRUE(x86);
  EXPECT_EQ(x86->version, "1.3.0");
  EXPECT_EQ(x86->url, "https://h/a.tar.gz");
  EXPECT_EQ(x86->signature, sig) << "base64 signature decoded";
  EXPECT_EQ(parse_release_manifest(manifest.dump(), "linux-aarch64")->signature, sig) << "plain signature kept";
  // A platform without an entry gives an empty result, while a manifest that cannot be used
  // throws, as the rows below do.
  EXPECT_FALSE(parse_release_manifest(manifest.dump(), "windows-x86_64")) << "no entry: no newer release";

  // In order: not an object, not JSON, no version, an entry without a signature, and a signature
  // that is neither base64 nor the plain form.
  for (const std::string& bad :
       {std::string("[]"), std::string("not json"), Json{{"platforms", Json::object()}}.dump(),
        Json{{"version", "1"}, {"platforms", {{"linux-x86_64", {{"url", "u"}}}}}}.dump(),
        Json{{"version", "1"}, {"platforms", {{"linux-x86_64", {{"url", "u"}, {"signature", "%%"}}}}}}.dump()})
    EXPECT_THROW(parse_release_manifest(bad, "linux-x86_64"), ManifestError) << bad;
}

// Signature files edited the ways a fault or an attacker would, each judged
// by us and by minisign -V on the same files.
class MinisignVerifyTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share these files and must not change them. The
  // order matters: the package has to be written before it is signed, and the first signature
  // lands beside it as the package name plus ".minisig", where good() looks.
  static void SetUpTestSuite() {
    home_ = new testing::TempHome;
    dir_ = home_->root() / "sign";
    keys_ = test::make_minisign_keys(dir_, "release");
    other_ = test::make_minisign_keys(dir_, "other");
    package_ = dir_ / "qirvo-player-1.2.0-linux-x86_64.tar.gz";
    // 70003 bytes in all; the byte that a case flips at index 100 lies among the 'p's.
    write_file(package_, std::string(70000, 'p') + "end");
    test::minisign_sign(keys_, package_);
    // Same key and same package as the line before, but in the legacy form and under a name of its
    // own, so the good signature is not overwritten.
    test::minisign_sign(keys_, package_, "-l", dir_ / "legacy.minisig");
    test::minisign_sign(other_, package_, "", dir_ / "other.minisig");
  }
  // The directory is held by pointer so that it lives as long as the suite and not just one test.
  static void TearDownTestSuite() { delete home_; }
  static std::string good() { return read_file(package_.string() + ".minisig"); }

  static testing::TempHome* home_;
  static fs::path dir_, package_;
  static test::MinisignKeys keys_, other_;
};
// Static members need these definitions outside the class. They stay null or empty until
// SetUpTestSuite fills them.
testing::TempHome* MinisignVerifyTest::home_ = nullptr;
fs::path MinisignVerifyTest::dir_, MinisignVerifyTest::package_;
test::MinisignKeys MinisignVerifyTest::keys_, MinisignVerifyTest::other_;

// Counts lines from 0, so in a signature file 2 is the trusted comment and 3 the global signature.
// Each line is written back with "\n", even a last one that had none, and an index past the end
// changes nothing.
std::string replace_line(const std::string& text, int index, const std::function<std::string(std::string)>& edit) {
  std::string out, line;
  std::istringstream in(text);
  for (int i = 0; std::getline(in, line); ++i) out += (i == index ? edit(line) : line) + "\n";
  return out;
}

TEST_F(MinisignVerifyTest, VerdictsMatchMinisignExceptWhereWeAreStricter) {
  struct Case {
    const char* name;
    std::function<std::string()> signature;
    // Changes the data that both verifiers see, not the stored package.
    bool flip_package_byte;
    // Verifies with the other public key; the signature stays as the case made it.
    bool other_key;
    bool ours;
    bool minisign;
  };
  const Case cases[] = {
      {"good", [] { return good(); }, false, false, true, true},
      {"flipped package byte", [] { return good(); }, true, false, false, false},
      {"other key", [] { return good(); }, false, true, false, false},
      {"signed with the other key", [] { return read_file(dir_ / "other.minisig"); }, false, false, false, false},
      {"edited trusted comment", [] { return replace_line(good(), 2, [](std::string l) { return l + " edited"; }); },
       false, false, false, false},
      {"flipped global signature",
       [] {
         // Swaps one base64 character for a different one, so the line keeps its length and still
         // decodes. The refusal has to come from the signature check itself.
         return replace_line(good(), 3, [](std::string l) {
           l[5] = l[5] == 'A' ? 'B' : 'A';
           return l;
         });
       },
       false, false, false, false},
      {"truncated to three lines",
       [] {
         const std::string s = good();
         // The search starts before the final break and so finds the one that ends the third line.
         // For "a\nb\nc\nd\n", 8 characters, it starts at 6, finds 5 and keeps the first 6,
         // "a\nb\nc\n".
         return s.substr(0, s.rfind('\n', s.size() - 2) + 1);
       },
       false, false, false, false},
      {"CRLF line breaks",
       [] {
         std::string s;
         for (char c : good()) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s;
       },
       false, false, true, true},
      {"without the last line break",
       [] {
         std::string s = good();
         s.pop_back();
         return s;
       },
       false, false, true, true},
      // Stricter than minisign: a fifth line and the legacy (unhashed) form.
      {"an extra line", [] { return good() + "extra\n"; }, false, false, false, true},
      {"legacy signature", [] { return read_file(dir_ / "legacy.minisig"); }, false, false, false, true},
  };
  for (const auto& c : cases) {
    const std::string signature = c.signature();
    std::string data = read_file(package_);
    // Turns a 'p' into a 'q' in this case's own copy, which is read afresh each time round.
    if (c.flip_package_byte) data[100] ^= 1;
    const fs::path data_file = dir_ / "case-data", sig_file = dir_ / "case.minisig";
    // minisign reads files while our check takes strings, so both are written out to have the two
    // judge the same bytes.
    write_file(data_file, data);
    write_file(sig_file, signature);
    const auto& key = c.other_key ? other_ : keys_;
    // Stays true unless a SignatureError arrives. Any other exception leaves the loop and fails
    // the test rather than passing for a verdict.
    bool ours = true;
    std::string why;
    try {
      verify_minisign(parse_minisign_public_key(read_file(key.public_file)), signature, data);
    } catch (const SignatureError& e) {
      ours = false;
      why = e.what();
    }
    EXPECT_EQ(ours, c.ours) << c.name << ": " << why;
    EXPECT_EQ(test::minisign_accepts(key.public_file, data_file, sig_file), c.minisign) << c.name;
  }
}

TEST_F(MinisignVerifyTest, KeysAsLineOrFileAndMalformedKeys) {
  const std::string data = read_file(package_);
  // minisign's default trusted comment starts with "timestamp:", 10 characters, then 10 digits and
  // a tab, which puts "file:" at 21.
  EXPECT_EQ(verify_minisign(parse_minisign_public_key(keys_.public_line), good(), data).find("file:"), 21u)
      << "the trusted comment is answered";
  EXPECT_NO_THROW(verify_minisign(parse_minisign_public_key(read_file(keys_.public_file)), good(), data));
  // Besides the empty text: a key line with its start cut off, a first line that is no untrusted
  // comment, and a third line after the key.
  for (const std::string& bad : {std::string(""), keys_.public_line.substr(4), "x\n" + keys_.public_line,
                                 "untrusted comment: a\n" + keys_.public_line + "\nextra"})
    EXPECT_THROW(parse_minisign_public_key(bad), SignatureError) << bad;
}

TEST_F(MinisignVerifyTest, APackageMustCarryItsOwnReleasesName) {
  // An older signed package relabelled as the newer release, a package URL
  // of another name, and a signature whose trusted comment names no file.
  const fs::path older = dir_ / "qirvo-player-1.1.0-linux-x86_64.tar.gz";
  write_file(older, "older");
  // Signed with the right key, so signature and data agree and only the name can give the package
  // away.
  test::minisign_sign(keys_, older);
  const fs::path custom = dir_ / "custom";
  write_file(custom, read_file(package_));
  // The bytes equal the package's, so this signature fits them too; -t replaces the default
  // comment and with it the file name.
  test::minisign_sign(keys_, custom, "-t 'release 1.2.0'");
  const std::string base = "https://github.com/qirvo/qirvo-player/releases/download/v1.2.0/";
  struct Case {
    const char* name;
    std::string url, signature, data;
    bool ok;
  };
  const Case cases[] = {
      {"own name", base + package_.filename().string(), good(), read_file(package_), true},
      {"older package relabelled", base + package_.filename().string(), read_file(older.string() + ".minisig"),
       read_file(older), false},
      {"other file name in the URL", base + "qirvo-player-1.1.0-linux-x86_64.tar.gz", good(), read_file(package_),
       false},
      {"trusted comment without file", base + package_.filename().string(), read_file(custom.string() + ".minisig"),
       read_file(package_), false},
  };
  for (const auto& c : cases) {
    // Every row claims release 1.2.0, whatever its URL, signature and data say.
    ReleaseRecord release{"1.2.0", std::nullopt, c.url, c.signature};
    if (c.ok) EXPECT_NO_THROW(verify_release_package(keys_.public_line, release, "linux-x86_64", c.data)) << c.name;
    else
      EXPECT_THROW(verify_release_package(keys_.public_line, release, "linux-x86_64", c.data), SignatureError)
          << c.name;
  }
}

}  // namespace
}  // namespace qirvo
