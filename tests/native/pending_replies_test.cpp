// Large answers parked for their page: taken once, only by the view that
// made the call, and dropped with the view's document.
#include "dispatch/pending_replies.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qirvo {
namespace {

// Takes every piece of `id` for `view`; nullopt when the first is refused.
std::optional<std::vector<std::string>> take_all(PendingReplies& replies, const void* view, const std::string& id,
                                                 std::size_t max_piece) {
  std::vector<std::string> pieces;
  const std::size_t count = replies.piece_count(id, max_piece);
  if (count == 0) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i)
    if (!replies.take_piece(view, id, max_piece,
                            [&](std::string_view piece, Reply::Kind) { pieces.emplace_back(piece); }))
      return std::nullopt;
  return pieces;
}

TEST(PendingReplies, TakenInPiecesOnceAndOnlyByTheCallingView) {
  PendingReplies replies;
  int main_view = 0, lyric_view = 0;
  const std::string bytes("\0\xff\x80\x80 bytes", 10);
  const std::string id = replies.put(&main_view, bytes, Reply::Kind::Bytes);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(replies.put(&main_view, "x", Reply::Kind::Text), id);

  EXPECT_FALSE(replies.take_piece(&lyric_view, id, 4, [](auto, auto) { FAIL(); })) << "another view is refused";
  EXPECT_EQ(replies.piece_count(id, 4), 3u);
  auto pieces = take_all(replies, &main_view, id, 4);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(*pieces, (std::vector<std::string>{bytes.substr(0, 4), bytes.substr(4, 4), bytes.substr(8)}))
      << "bytes are cut where the size falls";
  EXPECT_FALSE(replies.take_piece(&main_view, id, 4, [](auto, auto) { FAIL(); })) << "taken whole: refused";
  EXPECT_FALSE(replies.take_piece(&main_view, "", 4, [](auto, auto) { FAIL(); })) << "an unknown id is refused";
}

TEST(PendingReplies, ATextIsNeverCutInsideACharacter) {
  PendingReplies replies;
  int view = 0;
  const std::string text = "ab歌词\xf0\x9f\x8e\xb5z";  // 2 + 3 + 3 + 4 + 1 bytes
  const std::string id = replies.put(&view, text, Reply::Kind::Text);
  auto pieces = take_all(replies, &view, id, 4);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(*pieces, (std::vector<std::string>{"ab", "歌", "词", "\xf0\x9f\x8e\xb5", "z"}));
  EXPECT_EQ(replies.size(), 0u);
}

TEST(PendingReplies, ANewDocumentDropsWhatItsPageNeverTook) {
  PendingReplies replies;
  int main_view = 0, lyric_view = 0;
  const std::string reloaded = replies.put(&main_view, "[1]", Reply::Kind::Json);
  const std::string kept = replies.put(&lyric_view, "\"t\"", Reply::Kind::Json);
  replies.drop_view(&main_view);
  EXPECT_EQ(replies.size(), 1u);
  EXPECT_FALSE(take_all(replies, &main_view, reloaded, 1024));
  EXPECT_EQ(take_all(replies, &lyric_view, kept, 1024), (std::vector<std::string>{"\"t\""}));
  EXPECT_EQ(replies.size(), 0u);
}

TEST(ReplyKinds, ReachAJsonReceiverAsJson) {
  struct Case {
    Reply reply;
    std::string json;
  } cases[] = {
      {Reply::bytes(std::string("\x00\x7f\xff", 3)), "[0,127,255]"},
      {Reply::bytes(""), "[]"},
      {Reply::string("歌词 \"q\"\n"), "\"歌词 \\\"q\\\"\\n\""},
      {Reply::value(Json{{"a", 1}}), "{\"a\":1}"},
  };
  for (auto& c : cases) {
    std::string got;
    Responder([&got](bool ok, std::string text) { got = (ok ? "" : "error: ") + text; })(std::move(c.reply));
    EXPECT_EQ(got, c.json);
  }
  Reply::Kind kind = Reply::Kind::Json;
  std::string data;
  Responder(Responder::ReplySink([&](Reply&& r) {
    kind = r.kind;
    data = std::move(r.text);
  }))(Reply::bytes(std::string("\x01\x02", 2)));
  EXPECT_EQ(kind, Reply::Kind::Bytes);
  EXPECT_EQ(data, std::string("\x01\x02", 2)) << "a whole-reply receiver gets the bytes as they are";
}

}  // namespace
}  // namespace qirvo
