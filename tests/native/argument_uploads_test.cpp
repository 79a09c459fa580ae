// Argument texts uploaded in numbered parts: read in the order of the
// numbers whatever the order of arrival, claimed once and only whole, and a
// bad part, a failed read or a new document leaves nothing half-read behind.
#include "dispatch/argument_uploads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qirvo {
namespace {

using Arrival = ArgumentUploads::Arrival;
using Parts = std::vector<ArgumentUploads::Part>;

// Part handles are only kept and handed back: the texts themselves serve.
ArgumentUploads::Part handle(const char* text) { return const_cast<char*>(text); }

// Reads every part whose turn has come, as the host's reader would.
void read_ready(ArgumentUploads& uploads, const std::string& id) {
  Parts refused;
  while (auto turn = uploads.take_turn(id)) {
    *turn->text += static_cast<const char*>(turn->part);
    ASSERT_TRUE(uploads.finish_turn(id, turn->serial, true, refused));
  }
  EXPECT_TRUE(refused.empty());
}

TEST(ArgumentUploads, PartsAreReadInTheOrderOfTheirNumbersAndClaimedOnceWhole) {
  ArgumentUploads uploads;
  Parts refused;
  EXPECT_EQ(uploads.arrive("1", 2, handle("C"), refused), Arrival::Waiting);
  EXPECT_FALSE(uploads.take_turn("1")) << "part 0 has not arrived";
  EXPECT_EQ(uploads.arrive("1", 0, handle("A"), refused), Arrival::Waiting);
  auto first = uploads.take_turn("1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->part, handle("A"));
  EXPECT_FALSE(uploads.take_turn("1")) << "one part is read at a time";
  EXPECT_FALSE(uploads.claim("1")) << "a part is being read";
  *first->text += "A";
  EXPECT_TRUE(uploads.finish_turn("1", first->serial, true, refused));
  EXPECT_FALSE(uploads.take_turn("1")) << "part 1 has not arrived";
  EXPECT_FALSE(uploads.claim("1")) << "part 2 is waiting";
  EXPECT_EQ(uploads.arrive("1", 1, handle("B"), refused), Arrival::Waiting);
  read_ready(uploads, "1");
  EXPECT_EQ(uploads.claim("1"), "ABC");
  EXPECT_FALSE(uploads.claim("1")) << "taken once";
  EXPECT_FALSE(uploads.claim("2")) << "never uploaded";
  EXPECT_TRUE(refused.empty());
}

TEST(ArgumentUploads, ABadPartDropsTheUploadAndItsLaterParts) {
  struct Case {
    const char* name;
    unsigned number;
  };
  // Parts 0 and 1 read, 2 being read, 3 and 4 waiting: at most 4 unanswered.
  for (const Case& c : {Case{"a number already read", 1}, Case{"a number being read", 2},
                        Case{"a number already waiting", 3}, Case{"a number too far ahead", 6}}) {
    ArgumentUploads uploads({.uploads = 4, .unanswered_parts = 4, .dropped_kept = 2});
    Parts refused;
    for (unsigned n : {0u, 1u}) uploads.arrive("7", n, handle("x"), refused);
    read_ready(uploads, "7");
    EXPECT_EQ(uploads.arrive("7", 2, handle("C"), refused), Arrival::Waiting);
    auto reading = uploads.take_turn("7");
    ASSERT_TRUE(reading);
    EXPECT_EQ(uploads.arrive("7", 3, handle("D"), refused), Arrival::Waiting);
    EXPECT_EQ(uploads.arrive("7", 4, handle("E"), refused), Arrival::Waiting);
    EXPECT_EQ(uploads.arrive("7", c.number, handle("bad"), refused), Arrival::Refused) << c.name;
    EXPECT_EQ(refused, (Parts{handle("D"), handle("E")})) << c.name;
    EXPECT_FALSE(uploads.finish_turn("7", reading->serial, true, refused)) << c.name << ": the read belongs to none";
    EXPECT_FALSE(uploads.claim("7")) << c.name;
    // A part still on its way must not start a new upload under the id.
    EXPECT_EQ(uploads.arrive("7", 5, handle("F"), refused), Arrival::Refused) << c.name;
    EXPECT_FALSE(uploads.claim("7")) << c.name;
  }
}

TEST(ArgumentUploads, AFailedReadDropsTheUpload) {
  ArgumentUploads uploads;
  Parts refused;
  for (unsigned n : {0u, 1u, 2u}) uploads.arrive("a", n, handle("x"), refused);
  auto turn = uploads.take_turn("a");
  ASSERT_TRUE(turn);
  EXPECT_TRUE(uploads.finish_turn("a", turn->serial, false, refused));
  EXPECT_EQ(refused.size(), 2u) << "the waiting parts are refused";
  EXPECT_FALSE(uploads.claim("a"));
  EXPECT_EQ(uploads.arrive("a", 3, handle("x"), refused), Arrival::Refused);
}

TEST(ArgumentUploads, ANewDocumentForgetsEveryUploadAndAReadStillRunning) {
  ArgumentUploads uploads;
  Parts refused;
  for (unsigned n : {0u, 1u}) uploads.arrive("1", n, handle("old"), refused);
  auto old = uploads.take_turn("1");
  ASSERT_TRUE(old);
  uploads.clear(refused);
  EXPECT_EQ(refused, Parts{handle("old")}) << "the waiting part";
  // The new document's script numbers its uploads from the start again.
  EXPECT_EQ(uploads.arrive("1", 0, handle("new"), refused), Arrival::Waiting);
  *old->text += "old";
  EXPECT_FALSE(uploads.finish_turn("1", old->serial, true, refused)) << "the old read belongs to no upload";
  read_ready(uploads, "1");
  EXPECT_EQ(uploads.claim("1"), "new");
}

TEST(ArgumentUploads, NewIdsWaitUntilTheUnclaimedOnesAreTaken) {
  ArgumentUploads uploads({.uploads = 2, .unanswered_parts = 8, .dropped_kept = 2});
  Parts refused;
  for (const char* id : {"1", "2"}) {
    EXPECT_EQ(uploads.arrive(id, 0, handle(id), refused), Arrival::Waiting);
    read_ready(uploads, id);
  }
  EXPECT_EQ(uploads.arrive("3", 0, handle("3"), refused), Arrival::TooMany);
  EXPECT_EQ(uploads.arrive("2", 1, handle("+"), refused), Arrival::Waiting) << "an upload under way goes on";
  read_ready(uploads, "2");
  EXPECT_EQ(uploads.claim("2"), "2+");
  EXPECT_EQ(uploads.arrive("3", 0, handle("3"), refused), Arrival::Waiting);
  EXPECT_TRUE(refused.empty());
}

}  // namespace
}  // namespace qirvo
