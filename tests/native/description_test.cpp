// The application description: the three windows, identity, the permission
// set of the built-in operations and the opener's scope.
#include "startup/description.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "assets/asset_table.h"

namespace qirvo {
namespace {

// The table is static, so it outlives this call and a description may go on referring to it. It
// can be empty because these tests check settings, not page contents.
ApplicationDescription describe() {
  static const EmbeddedAssetTable empty({});
  return build_application_description(empty);
}

TEST(ApplicationDescription, ThreeWindowsInOrderWithTheirProperties) {
  auto d = describe();
  // Stops the test here if a window is missing, since the lines below index the list.
  ASSERT_EQ(d.windows.size(), 3u);
  EXPECT_EQ(d.windows[0].label, "main");
  EXPECT_EQ(d.windows[1].label, "lyric");
  EXPECT_EQ(d.windows[2].label, "minimode");

  // window() returns a pointer into `d`, so these references are valid only while `d` lives.
  const auto& main = *d.window("main");
  EXPECT_EQ(main.url, "/mainWindow.html");
  EXPECT_EQ(main.title, "QirvoPlayer");
  EXPECT_TRUE(main.visible && main.center && main.focus && main.resizable);
  EXPECT_EQ(main.size.width, 1020);
  EXPECT_EQ(main.size.height, 690);
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ(main.min_size->width, 900);
  EXPECT_EQ(main.min_size->height, 600);
  // An || inside EXPECT_FALSE demands that each flag is off, just as && inside EXPECT_TRUE demands
  // that each is on. A failure does not tell which flag was wrong.
  EXPECT_FALSE(main.decorations || main.transparent || main.always_on_top || main.skip_taskbar);
  ASSERT_TRUE(main.background);
  EXPECT_EQ(main.background->red, 18);
  EXPECT_EQ(main.background->alpha, 255);
  EXPECT_FALSE(main.native_file_drop);

  const auto& lyric = *d.window("lyric");
  EXPECT_EQ(lyric.url, "/lyricWindow.html");
  EXPECT_EQ(lyric.title, "Qirvo Lyric");
  EXPECT_FALSE(lyric.visible || lyric.focus || lyric.shadow || lyric.decorations);
  EXPECT_TRUE(lyric.transparent && lyric.always_on_top && lyric.skip_taskbar && lyric.resizable);
  EXPECT_FALSE(lyric.maximizable || lyric.minimizable || lyric.closable);
  EXPECT_EQ(lyric.min_size->width, 320);
  EXPECT_EQ(lyric.min_size->height, 80);
  // Alpha 0 is a fully transparent background, whereas the main window's 255 is opaque.
  EXPECT_EQ(lyric.background->alpha, 0);

  const auto& mini = *d.window("minimode");
  EXPECT_EQ(mini.url, "/minimodeWindow.html");
  // Sized to hold the 420 × 120 card and its shadow, nothing clipped.
  EXPECT_EQ(mini.size.width, 444);
  // Both sides leave 24 beyond the card: 444 - 420 and 144 - 120, or 12 at each edge when the card
  // is centred.
  EXPECT_EQ(mini.size.height, 144);
  // Here `min_size` and `background` must be unset. That differs from the lyric window, which does
  // have a background, though an invisible one.
  EXPECT_FALSE(mini.visible || mini.resizable || mini.min_size || mini.background || mini.skip_taskbar);
  EXPECT_TRUE(mini.always_on_top && mini.transparent && mini.focus);

  // An unknown label gives a null pointer, so callers have to check before they dereference.
  EXPECT_EQ(d.window("login"), nullptr);
}

TEST(ApplicationDescription, TheBuildsVersionAndADrawnIcon) {
  auto d = describe();
  // One version, the build's: the identity's text and the package's parts.
  EXPECT_EQ(d.identity.version, app_version());
  // The expected parts are parsed from the build's version instead of being written out, so a new
  // version needs no change here.
  const auto version = parse_semantic_version(app_version());
  EXPECT_EQ(d.package.version.major, version.major);
  EXPECT_EQ(d.package.version.minor, version.minor);
  EXPECT_EQ(d.package.version.patch, version.patch);
  EXPECT_EQ(d.package.version.pre_release, version.pre_release);
  ASSERT_TRUE(d.default_window_icon);
  // Four bytes per pixel: a 32 × 32 icon needs 4096. The cast comes first so that the product is
  // computed in size_t.
  EXPECT_EQ(d.default_window_icon->rgba.size(),
            static_cast<std::size_t>(d.default_window_icon->width) * d.default_window_icon->height * 4u);
}

TEST(SemanticVersion, ParsesAndRefuses) {
  // The "-" opens the pre-release, which runs up to the "+"; what follows is build metadata.
  // Numbers are compared as values, so "10" is ten.
  auto v = parse_semantic_version("2.10.3-beta.1+build.5");
  EXPECT_EQ(v.major, 2u);
  EXPECT_EQ(v.minor, 10u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre_release, "beta.1");
  EXPECT_EQ(v.build_metadata, "build.5");
  // In order: too few parts, too many, a leading zero, a letter for a number, an empty
  // pre-release, no text, and an empty part.
  for (const char* bad : {"1.0", "1.0.74.0", "01.0.0", "1.x.0", "1.0.0-", "", "1..0"})
    EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << bad;
}

TEST(WindowPermissionSet, GrantsTheBridgesOperationsToTheThreeWindows) {
  auto set = build_window_permission_set();
  // The table below allows seven different operations, so granting one more breaks this count and
  // calls for a row of its own.
  EXPECT_EQ(set.granted.size(), 7u);
  EXPECT_TRUE(std::is_sorted(set.granted.begin(), set.granted.end()));
  struct Case {
    const char* area;
    const char* op;
    const char* label;
    bool allowed;
  };
  // Area, operation and window must all match, case included: "Event" is refused, and so is a
  // granted operation asked for by "login". The last row puts the whole name into the area, which
  // must not pass for event and listen given separately.
  const Case cases[] = {
      {"event", "listen", "lyric", true},
      {"event", "unlisten", "main", true},
      {"event", "emit", "minimode", true},
      {"window", "start_dragging", "main", true},
      {"window", "internal_toggle_maximize", "lyric", true},
      {"opener", "open_url", "main", true},
      {"webview", "internal_toggle_devtools", "main", true},
      // Operations that no page calls and the bridge does not serve.
      {"event", "emit_to", "main", false},
      {"window", "is_visible", "main", false},
      {"menu", "popup", "main", false},
      {"window", "show", "main", false},
      {"window", "set_size", "main", false},
      {"window", "set_ignore_cursor_events", "lyric", false},
      {"dialog", "open", "main", false},
      {"updater", "check", "main", false},
      {"opener", "open_path", "main", false},
      {"event", "listen", "login", false},
      {"Event", "listen", "main", false},
      {"event|listen", "", "main", false},
  };
  for (const auto& c : cases) {
    // No value means allowed; otherwise the value is the text of the refusal. It names the
    // operation but not the window, for example "Command plugin:menu|popup not allowed by ACL".
    auto refusal = set.check(c.area, c.op, c.label);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.area << "|" << c.op << " " << c.label;
    if (refusal) {
      EXPECT_EQ(*refusal, std::string("Command plugin:") + c.area + "|" + c.op + " not allowed by ACL");
    }
  }
}

TEST(WindowPermissionSet, OpenerScope) {
  auto set = build_window_permission_set();
  struct Case {
    const char* url;
    std::optional<std::string> with;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"https://example.com/a?b#c", std::nullopt, std::nullopt},
      {"http://example.com", std::nullopt, std::nullopt},
      {"mailto:someone@example.com", std::nullopt, std::nullopt},
      {"tel:+86-10-1234", std::nullopt, std::nullopt},
      {"https://", std::nullopt, std::nullopt},
      {"HTTPS://example.com", std::nullopt, "Not allowed to open url HTTPS://example.com"},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {" https://example.com", std::nullopt, "Not allowed to open url  https://example.com"},
      {"https://example.com", "firefox", "Not allowed to open url https://example.com with firefox"},
  };
  for (const auto& c : cases) EXPECT_EQ(set.check_open_url(c.url, c.with), c.refusal) << c.url;
}

TEST(WildcardMatch, WholeTextWithStars) {
  EXPECT_TRUE(wildcard_match("a*c", "abbbc"));
  EXPECT_TRUE(wildcard_match("a*c", "ac"));
  EXPECT_TRUE(wildcard_match("*", ""));
  // The first star takes "/x/" and the second "/y/"; a star may also match nothing, as in "ac"
  // above.
  EXPECT_TRUE(wildcard_match("a*b*c", "a/x/b/y/c"));
  // The pattern has to cover the text to its end, and the "d" is left over.
  EXPECT_FALSE(wildcard_match("a*c", "abcd"));
  EXPECT_FALSE(wildcard_match("abc", "ab"));
  EXPECT_FALSE(wildcard_match("A*", "a"));
}

}  // namespace
}  // namespace qirvo
