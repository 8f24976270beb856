// The shared sign-in switch and the text helpers behind it.
#include "src/signin/switch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shared_signin/text.h"
#include "tests/shared-signin/test_support.h"

namespace {

using korvo::signin::is_shared_signin_enabled;
using signin_test::ScopedEnv;

// The value is trimmed first and then compared as a whole with "0", so "\t0\n" turns the switch
// off while "00", "-0" and "0 1" leave it on. Trimming covers Unicode space such as U+3000 and
// U+00A0.
TEST(SharedSigninSwitch, OnlyATrimmedZeroTurnsItOff) {
  const std::vector<std::pair<std::string, bool>> table = {
      {"0", false},
      {" 0 ", false},
      {"\t0\n", false},
      {"\u30000\u00a0", false},
      {"", true},
      {"1", true},
      {"0 1", true},
      {"00", true},
      {"false", true},
      {"off", true},
      {"-0", true},
      {"0\x01", true},
      {"\xff"
       "0",
       true},  // not valid text
  };
  for (const auto& [value, on] : table) {
    ScopedEnv env("KORVO_SHARED_SIGNIN", value.c_str());
    EXPECT_EQ(is_shared_signin_enabled(), on) << '"' << value << '"';
  }
  ScopedEnv unset("KORVO_SHARED_SIGNIN", nullptr);
  EXPECT_TRUE(is_shared_signin_enabled());
}

// The variable changes between two calls in one process, so an answer cached by the first call
// would fail the second expectation.
TEST(SharedSigninSwitch, ReadAtEveryCall) {
  ScopedEnv env("KORVO_SHARED_SIGNIN", "0");
  EXPECT_FALSE(is_shared_signin_enabled());
  ::setenv("KORVO_SHARED_SIGNIN", "1", 1);
  EXPECT_TRUE(is_shared_signin_enabled());
}

TEST(SigninText, TrimKeepsInnerAndBrokenBytes) {
  using korvo::signin::text::trim;
  EXPECT_EQ(trim("  a b\t"), "a b");
  EXPECT_EQ(trim("\u2003x\u3000"), "x");
  // These are the first two bytes of U+3000, whose full form is e3 80 80.
  EXPECT_EQ(trim(" \xe3\x80 "), "\xe3\x80");  // a cut sequence is not space
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero width space is no White_Space
}

}  // namespace
