#include <gtest/gtest.h>

#include "dispatch/command.h"

namespace qirvo {
namespace {

struct U64Case {
  const char* json;
  bool accepted;
};

TEST(ArgsTest, UnsignedIntegerKind) {
  const U64Case cases[] = {
      {R"({"n": 2})", true},           {R"({"n": 0})", true},
      {R"({"n": 18446744073709551615})", true},
      {R"({"n": 18446744073709551616})", false},
      {R"({"n": 2.0})", false},        {R"({"n": 1e3})", false},
      {R"({"n": -1})", false},         {R"({"n": "2"})", false},
      {R"({"n": null})", false},       {R"({})", false},
  };
  for (const auto& c : cases) {
    Args args("fs_read_head", Json::parse(c.json));
    if (c.accepted)
      EXPECT_NO_THROW(args.u64("n")) << c.json;
    else
      EXPECT_THROW(args.u64("n"), ArgumentError) << c.json;
  }
}

}  // namespace
}  // namespace qirvo
