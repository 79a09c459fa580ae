// dispatch_command: the origin test, the exact name match, where each kind
// of command runs, and that every accepted call is answered exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "support/test_app.h"

namespace qirvo {
namespace {

using testing::Answer;
using testing::TestApp;

// The table starts empty, so each test registers just the commands it needs.
struct Fixture : ::testing::Test {
  TestApp app;
  CommandTable table;
};

using DispatchTest = Fixture;

TEST_F(DispatchTest, NamesMatchWholeAndByteForByte) {
  std::atomic<int> runs{0};
  table.add("fs_is_file", Runs::Ui, [&](CallContext&) {
    ++runs;
    return Reply::value(Json(true));
  });
  bool handled = false;
  EXPECT_TRUE(app.dispatch(table, "fs_is_file", "{}", "main", true, &handled).ok);
  EXPECT_TRUE(handled);
  // Other case, surrounding spaces, a prefix, a longer name and the empty name must all miss; the
  // run count below stays at the one exact call.
  for (const char* name : {"FS_IS_FILE", "Fs_is_file", " fs_is_file", "fs_is_file ", "fs_is", "fs_is_file_x", ""}) {
    app.dispatch(table, name, "{}", "main", true, &handled);
    EXPECT_FALSE(handled) << "'" << name << "'";
  }
  EXPECT_EQ(runs, 1);

  // An unknown name leaves the call to the shell, which still holds it whole.
  std::string answer;
  Invocation inv{"nope", "{}",
                 "main", app.window("main"),
                 true,   Responder([&](bool, std::string text) { answer = std::move(text); })};
  // std::move is only a cast, so a call that is not taken must leave the invocation unmoved. The
  // lines below rely on that by reading its command and answering through its responder.
  EXPECT_FALSE(dispatch_command(table, app, std::move(inv)));
  EXPECT_EQ(inv.command, "nope");
  inv.responder.reject("command nope not found");
  EXPECT_EQ(answer, "command nope not found");
}

TEST_F(DispatchTest, PagesOffTheApplicationOriginAreRefusedBeforeAnythingRuns) {
  std::atomic<int> runs{0};
  // A body that cannot fail, and one run as a task: neither runs.
  table.add("get_cache_size", Runs::Ui, [&](CallContext&) {
    ++runs;
    return Reply::value(Json(0));
  });
  table.add("webdav_test", Runs::Task, [&](CallContext&) {
    ++runs;
    return Reply::value(Json(true));
  });
  // The unknown name is reported as handled too, unlike in the test above. This shows that the
  // origin is checked before the name is looked up.
  for (const char* name : {"get_cache_size", "webdav_test", "no_such_command"}) {
    bool handled = false;
    Answer a = app.dispatch(table, name, "{}", "main", /*trusted=*/false, &handled);
    EXPECT_TRUE(handled) << name;
    EXPECT_FALSE(a.ok) << name;
    EXPECT_NE(a.text.find("not allowed"), std::string::npos) << a.text;
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatchTest, UiCommandsRunInsideTheCallAndAnswerBeforeItReturns) {
  std::thread::id body_thread;
  table.add("ui", Runs::Ui, [&](CallContext& ctx) {
    body_thread = std::this_thread::get_id();
    return Reply::value(Json(ctx.window_label));
  });
  std::atomic<bool> answered{false};
  Invocation inv{
      "ui", "{}", "lyric", app.window("lyric"), true, Responder([&](bool, std::string) { answered = true; })};
  EXPECT_TRUE(dispatch_command(table, app, std::move(inv)));
  // Checked without any waiting, since a Ui command has to answer before dispatch returns.
  EXPECT_TRUE(answered);
  EXPECT_EQ(body_thread, std::this_thread::get_id());
}

TEST_F(DispatchTest, TaskCommandsLeaveTheCallerBeforeAnyArgumentIsRead) {
  // Each way of running gets its own table, because the same name is registered again with a
  // different value.
  for (Runs runs : {Runs::Task, Runs::TaskPool, Runs::Serial}) {
    CommandTable t;
    std::latch release(1);
    std::thread::id body_thread;
    t.add("slow", runs, [&](CallContext& ctx) {
      // Holds the body until dispatch has returned. If the body ran inside the call, this wait
      // would never end and the test would hang.
      release.wait();
      // Recorded before the argument is read, because that read throws and ends the body.
      body_thread = std::this_thread::get_id();
      return Reply::value(Json(ctx.args.text("path")));
    });
    auto answer = std::make_shared<std::promise<Answer>>();
    Invocation inv{"slow", R"({"path": 7})",
                   "main", app.window("main"),
                   true,   Responder([answer](bool ok, std::string text) { answer->set_value({ok, text}); })};
    EXPECT_TRUE(dispatch_command(t, app, std::move(inv)));  // returns while the body waits
    release.count_down();
    // Waiting for the answer also orders the body's write to body_thread before the comparison
    // below.
    Answer a = answer->get_future().get();
    // The argument error comes from the task, after dispatch returned.
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "invalid args `path` for command `slow`: invalid type: integer `7`, expected a string");
    EXPECT_NE(body_thread, std::this_thread::get_id());
  }
}

TEST_F(DispatchTest, SerialCommandsRunOneAfterAnotherInCallOrder) {
  // The vector and the overlap flag have no lock; they rely on the very property under test, that
  // one body finishes before the next begins.
  std::vector<int> order;
  std::atomic<int> inside{0};
  bool overlapped = false;
  table.add("step", Runs::Serial, [&](CallContext& ctx) {
    // fetch_add returns the earlier value, so anything but 0 means another body is still inside.
    // The yield gives a second body the chance to enter.
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    order.push_back(static_cast<int>(ctx.args.u64("n")));
    inside.fetch_sub(1);
    return Reply::null();
  });
  std::vector<std::future<Answer>> answers;
  // All calls are made without waiting for an answer, so they can pile up and any reordering
  // becomes visible.
  for (int i = 0; i < 300; ++i) {
    auto p = std::make_shared<std::promise<Answer>>();
    answers.push_back(p->get_future());
    dispatch_command(table, app,
                     {"step", R"({"n": )" + std::to_string(i) + "}", "main", app.window("main"), true,
                      Responder([p](bool ok, std::string text) {
                        p->set_value({ok, text});
                      })});
  }
  // Every answer is collected before the order is read, so no body is still adding to it.
  for (auto& f : answers) EXPECT_TRUE(f.get().ok);
  EXPECT_FALSE(overlapped);
  // An assertion rather than an expectation, because the loop below indexes up to 299.
  ASSERT_EQ(order.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(DispatchTest, EveryCallIsAnsweredExactlyOnce) {
  struct Case {
    const char* name;
    CommandBody body;
    bool ok;
    const char* text;
  } cases[] = {
      {"answers_then_returns",
       [](CallContext& ctx) {
         // The first answer wins: the value returned afterwards is dropped, and so is an exception
         // thrown after a reject.
         ctx.responder.resolve(Json(1));
         return Reply::value(Json(2));
       },
       true, "1"},
      {"throws", [](CallContext&) -> Reply { throw std::runtime_error("disk on fire"); }, false, "disk on fire"},
      {"throws_non_standard", [](CallContext&) -> Reply { throw 42; }, false, "command `throws_non_standard` failed"},
      {"answers_then_throws",
       [](CallContext& ctx) -> Reply {
         ctx.responder.reject("first");
         throw std::runtime_error("second");
       },
       false, "first"},
      {"defers_and_forgets", [](CallContext&) { return Reply::later(); }, false, "the command ended without an answer"},
      {"defers_and_answers_later",
       [](CallContext& ctx) {
         // The copied responder keeps the call open after the body returns. In the case before, no
         // copy is kept, so the call is ended with an error instead.
         std::thread([r = ctx.responder] { r.resolve(Json("late")); }).detach();
         return Reply::later();
       },
       true, "\"late\""},
  };
  // Four ways of running times six bodies: the rule of one answer must hold in all 24 pairings.
  for (Runs runs : {Runs::Ui, Runs::Task, Runs::TaskPool, Runs::Serial}) {
    for (const auto& c : cases) {
      CommandTable t;
      t.add(c.name, runs, c.body);
      std::atomic<int> count{0};
      auto answer = std::make_shared<std::promise<Answer>>();
      dispatch_command(
          t, app,
          {c.name, "{}", "main", app.window("main"), true, Responder([&count, answer](bool ok, std::string text) {
             // Setting a promise twice would throw, so only the first answer is stored while the
             // counter still records a second one.
             if (count.fetch_add(1) == 0) answer->set_value({ok, text});
           })});
      auto future = answer->get_future();
      // The time limit turns a call that is never answered into a failure instead of a hang.
      ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.name;
      Answer a = future.get();
      EXPECT_EQ(a.ok, c.ok) << c.name;
      EXPECT_EQ(a.text, c.text) << c.name;
      // Gives a late second answer a moment to arrive before the count is checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(count, 1) << c.name;
    }
  }
}

TEST_F(DispatchTest, AnArgumentErrorStopsTheCallBeforeTheBodyActs) {
  int effects = 0;
  table.add("radio_request", Runs::Ui, [&](CallContext& ctx) {
    // Both arguments are read before the effect. The url is valid, but 1500.5 is not a whole
    // number, so the second read throws and the counter stays 0.
    ctx.args.text("url");
    ctx.args.u64("timeoutMs");
    ++effects;
    return Reply::null();
  });
  Answer a = app.dispatch(table, "radio_request", R"({"url": "https://x", "timeoutMs": 1500.5})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("`timeoutMs`"), std::string::npos) << a.text;
  EXPECT_EQ(effects, 0);
}

TEST_F(DispatchTest, ImplicitArgumentsComeFromTheCallNotFromTheArgumentObject) {
  table.add("who", Runs::Ui, [](CallContext& ctx) {
    return Reply::value(Json::array({ctx.window_label, ctx.window ? ctx.window->label() : "none"}));
  });
  // The argument object claims "main", yet the body must see the window that made the call.
  Answer a = app.dispatch(table, "who", R"({"window": "main", "app": null})", "minimode");
  EXPECT_EQ(a.json(), Json::array({"minimode", "minimode"}));
}

}  // namespace
}  // namespace qirvo
