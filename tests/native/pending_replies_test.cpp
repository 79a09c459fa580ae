// Large answers parked for their page: taken once, only by the view that
// made the call, and dropped with the view's document.
#include <gtest/gtest.h>

#include "dispatch/pending_replies.h"

namespace qirvo {
namespace {

TEST(PendingReplies, TakenOnceAndOnlyByTheCallingView) {
  PendingReplies replies;
  int main_view = 0, lyric_view = 0;
  const std::string id = replies.put(&main_view, std::string("\0\xff bytes", 8), Reply::Kind::Bytes);
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(replies.put(&main_view, "x", Reply::Kind::Text), id);

  EXPECT_FALSE(replies.take(&lyric_view, id)) << "another view's fetch is refused";
  auto entry = replies.take(&main_view, id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry->data, std::string("\0\xff bytes", 8));
  EXPECT_EQ(entry->kind, Reply::Kind::Bytes);
  EXPECT_FALSE(replies.take(&main_view, id)) << "a second fetch is refused";
  EXPECT_FALSE(replies.take(&main_view, "")) << "an unknown id is refused";
}

TEST(PendingReplies, ANewDocumentDropsWhatItsPageNeverTook) {
  PendingReplies replies;
  int main_view = 0, lyric_view = 0;
  const std::string reloaded = replies.put(&main_view, "[1]", Reply::Kind::Json);
  const std::string kept = replies.put(&lyric_view, "\"t\"", Reply::Kind::Json);
  replies.drop_view(&main_view);
  EXPECT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies.take(&main_view, reloaded));
  EXPECT_TRUE(replies.take(&lyric_view, kept));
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
