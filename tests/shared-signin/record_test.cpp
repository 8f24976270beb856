/*
 * Checks how a shared record is built from a user id and a token, written as compact JSON and read
 * back from either an object or an array. Most rules are rows in tables: the row gives the input
 * and whether it is valid, and one test body per table type compares the result. Valid decode rows
 * all carry the same user id and token, which lets that body hold fixed expectations. The tests
 * touch no files and need no platform.
 */
#include "shared_signin/record.h"

#include <gtest/gtest.h>

#include <string>

#include "shared_signin/directory.h"

namespace {

using korvo::signin::build_shared_record;
using korvo::signin::decode_shared_record;
using korvo::signin::encode_shared_record;
using korvo::signin::is_token_safe;
using korvo::signin::SharedRecord;

const std::string kToken = "rt_0123456789abcdef";  // 19 allowed bytes

struct BuildCase {
  std::string user_id;
  std::string token;
  // False expects an empty result; no reason for the refusal is reported, so each row should break
  // one rule only.
  bool valid;
};

class BuildRecord : public testing::TestWithParam<BuildCase> {};

TEST_P(BuildRecord, AppliesTheRules) {
  const auto& c = GetParam();
  const auto record = build_shared_record(c.user_id, c.token);
  ASSERT_EQ(record.has_value(), c.valid);
  if (record) {
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, c.user_id);
    EXPECT_EQ(record->refresh_token, c.token);
  }
}

// Lengths are tested on both sides of each limit: 64 and 65 for the id, 15 and 16 as well as 4096
// and 4097 for the token. The bad characters are appended to kToken, which is already long enough,
// so only the character can cause the refusal. Letters outside ASCII are refused in both fields.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildRecord,
    testing::Values(
        BuildCase{std::string(64, 'a'), kToken, true},
        BuildCase{std::string(65, 'a'), kToken, false}, BuildCase{"", kToken, false},
        BuildCase{"a.b", kToken, false}, BuildCase{"a b", kToken, false},
        BuildCase{"Az09_-", kToken, true}, BuildCase{"\xc3\xa4", kToken, false},
        BuildCase{"u1", std::string(15, 'x'), false}, BuildCase{"u1", std::string(16, 'x'), true},
        BuildCase{"u1", std::string(4096, 'x'), true},
        BuildCase{"u1", std::string(4097, 'x'), false}, BuildCase{"u1", "AZaz09+-./=_~abcd", true},
        BuildCase{"u1", kToken + "%", false}, BuildCase{"u1", kToken + " ", false},
        BuildCase{"u1", kToken + "\"", false}, BuildCase{"u1", kToken + "\xc3\xa4", false}));

TEST(BuildRecord, StampsTheCurrentTime) {
  // The stamp is held between two readings of the same clock, so the test needs no tolerance.
  const auto before = korvo::signin::now_ms();
  const auto record = build_shared_record("u1", kToken);
  ASSERT_TRUE(record);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, korvo::signin::now_ms());
}

// build_shared_record refuses a token of 15 bytes, yet the empty text passes here: a true answer
// says nothing about the length.
TEST(TokenSafe, EmptyPasses) { EXPECT_TRUE(is_token_safe("")); }

TEST(EncodeRecord, KeysInFieldOrderCompact) {
  SharedRecord record{1, "u1", kToken, 5};
  // Compared as exact text, which fixes the key order and the absence of spaces, neither of which
  // a parsed comparison would notice.
  EXPECT_EQ(encode_shared_record(record),
            R"({"v":1,"user_id":"u1","refresh_token":")" + kToken + R"(","updated_at":5})");
  // Negative times are legal and written as they are.
  record.updated_at = -42;
  EXPECT_EQ(encode_shared_record(record),
            R"({"v":1,"user_id":"u1","refresh_token":")" + kToken + R"(","updated_at":-42})");
}

// Starts from a built record, so the time that makes the trip is a real current one and not a
// small made-up number.
TEST(EncodeRecord, RoundTrips) {
  const auto record = build_shared_record("user-7", kToken);
  ASSERT_TRUE(record);
  const auto back = decode_shared_record(encode_shared_record(*record));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user_id, "user-7");
  EXPECT_EQ(back->refresh_token, kToken);
  EXPECT_EQ(back->updated_at, record->updated_at);
}

struct DecodeCase {
  std::string text;
  bool valid;
  // The default doubles as the expected value for texts without updated_at, which decode to 0.
  // Failing rows never look at it.
  std::int64_t updated_at = 0;
};

// Runs two tables, one for objects and one for arrays; both forms must give the same record.
class DecodeRecord : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRecord, FollowsTheStoredForms) {
  const auto& c = GetParam();
  const auto record = decode_shared_record(c.text);
  // Prints the text on a mismatch, since the rows have no names of their own.
  ASSERT_EQ(record.has_value(), c.valid) << c.text;
  if (record) {
    EXPECT_EQ(record->v, 1);
    // Every valid row must therefore use "u1" and kToken; a row with another id would fail here
    // although it decoded well.
    EXPECT_EQ(record->user_id, "u1");
    EXPECT_EQ(record->refresh_token, kToken);
    EXPECT_EQ(record->updated_at, c.updated_at);
  }
}

// The token already in JSON quotes, ready to be joined into the texts below. It must stay after
// kToken, because objects at namespace scope are initialised in the order in which they stand in
// the file.
const std::string T = "\"" + kToken + "\"";

// Key order, outer white space, escapes in names and unknown keys do not matter, and an unknown
// key may even repeat; a known key may not. Numbers must be plain integers: 1.0, 1e0 and -0 fail.
// 257 is there because it is 256 + 1 and would pass as version 1 if cut to eight bits. INT64_MAX
// is accepted and one more is refused rather than wrapped. Anything but white space after the
// closing brace fails.
INSTANTIATE_TEST_SUITE_P(
    Objects, DecodeRecord,
    testing::Values(
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":5})", true,
                   5},
        DecodeCase{R"({"updated_at":7,"x":{"a":[1,2,{"b":null}]},"refresh_token":)" + T +
                       R"(,"user_id":"u1","v":1})",
                   true, 7},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + "}", true, 0},
        DecodeCase{" \t\r\n{\"v\":1 , \"user_id\" : \"u1\",\"refresh_token\":" + T + "}\n ", true,
                   0},
        DecodeCase{R"({"\u0076":1,"user_\u0069d":"\u0075\u0031","refresh_token":)" + T + "}", true,
                   0},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"x":1,"x":2})", true, 0},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T +
                       R"(,"updated_at":-9223372036854775808})",
                   true, INT64_MIN},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T +
                       R"(,"updated_at":9223372036854775807})",
                   true, INT64_MAX},
        // Failing forms.
        DecodeCase{R"({"v":2,"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":1.0,"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":1e0,"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":"1","user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":null,"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":-1,"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":257,"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":01,"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"V":1,"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":1,"v":1,"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":1,"user_id":"u1","user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{
            R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":1,"updated_at":1})",
            false},
        DecodeCase{R"({"v":1,"refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":1,"user_id":"u1"})", false},
        DecodeCase{R"({"user_id":"u1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":1,"user_id":1,"refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":null})",
                   false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":1.5})",
                   false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":-0})", false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T +
                       R"(,"updated_at":9223372036854775808})",
                   false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + "} {}", false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + "}x", false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + ",}", false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"x":tru})", false},
        DecodeCase{R"({"v":1,"user_id":"u\ud800","refresh_token":)" + T + "}", false},
        DecodeCase{"{\"v\":1,\"user_id\":\"u\t1\",\"refresh_token\":" + T + "}", false},
        DecodeCase{R"({"v":1,"user_id":"u.1","refresh_token":)" + T + "}", false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":"short"})", false},
        DecodeCase{R"({"v":1,"user_id":"u1","refresh_token":)" + T, false},
        DecodeCase{"\"text\"", false}, DecodeCase{"", false}, DecodeCase{"   ", false},
        DecodeCase{"null", false}, DecodeCase{"{}", false}));

// Here the position replaces the key: v, user_id, refresh_token and an optional updated_at. So 3
// or 4 elements are accepted, while 2 or 5 fail. As in the object form, leaving out the time gives
// 0 but an explicit null is refused.
INSTANTIATE_TEST_SUITE_P(
    Arrays, DecodeRecord,
    testing::Values(
        DecodeCase{"[1,\"u1\"," + T + ",9]", true, 9}, DecodeCase{"[1,\"u1\"," + T + "]", true, 0},
        DecodeCase{" [ 1 , \"u1\" , " + T + " ] ", true, 0}, DecodeCase{"[1,\"u1\"]", false},
        DecodeCase{"[1,\"u1\"," + T + ",9,10]", false}, DecodeCase{"[1,\"u1\"," + T + ",]", false},
        DecodeCase{"[1,\"u1\"," + T + ",null]", false}, DecodeCase{"[2,\"u1\"," + T + "]", false},
        DecodeCase{"[\"u1\",1," + T + "]", false}, DecodeCase{"[]", false},
        DecodeCase{"[1,\"u1\"," + T, false}, DecodeCase{"[1,\"u1\"," + T + "][]", false}));

TEST(DecodeRecord, DeepNestingInASkippedValueFails) {
  // The brackets balance, so the text is valid JSON and the depth alone can be the reason for the
  // refusal. The unknown key stands first, so its value has to be skipped before any known key is
  // read.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(decode_shared_record(R"({"x":)" + deep +
                                    R"(,"v":1,"user_id":"u1","refresh_token":)" + T + "}"));
  // Shows that nesting as such is allowed: the limit lies somewhere above 20 levels and below 200.
  const std::string shallow = std::string(20, '[') + std::string(20, ']');
  EXPECT_TRUE(decode_shared_record(R"({"x":)" + shallow +
                                   R"(,"v":1,"user_id":"u1","refresh_token":)" + T + "}"));
}

}  // namespace
