/*
 * Checks the pure string functions behind the sign-in address: percent encoding, the session
 * address, the reduction of an address to a same-origin path, and the Persian locale test. Three
 * of them are driven by tables, where one row becomes one test case and a new case needs only a
 * new row. The session address is checked in full, so parameter order and encoding are both fixed.
 */
#include "shared_signin/url.h"

#include <gtest/gtest.h>

#include <string>

#include "product_config.h"

namespace {

using korvo::signin::build_session_url;
using korvo::signin::is_persian_locale;
using korvo::signin::percent_encode;
using korvo::signin::to_same_origin_path;

// Holds std::string rather than const char* so a row can carry a NUL byte, as the "\0\xff" row
// does with an explicit length of 2.
struct Pair {
  std::string in;
  std::string out;
};

class PercentEncode : public testing::TestWithParam<Pair> {};
TEST_P(PercentEncode, EncodesEveryReservedByte) {
  EXPECT_EQ(percent_encode(GetParam().in), GetParam().out);
}
// Encoding works byte by byte with upper-case hex: the two UTF-8 bytes C3 A4 give "%C3%A4", and FE
// DD, which is not valid UTF-8, is still encoded instead of rejected.
INSTANTIATE_TEST_SUITE_P(Table, PercentEncode,
                         testing::Values(Pair{"a b", "a%20b"}, Pair{"/", "%2F"}, Pair{"+", "%2B"},
                                         Pair{"-._~", "-._~"}, Pair{"\xc3\xa4", "%C3%A4"},
                                         Pair{"", ""}, Pair{"AZaz09", "AZaz09"},
                                         Pair{"?&=#%", "%3F%26%3D%23%25"},
                                         Pair{std::string("\0\xff", 2), "%00%FF"},
                                         Pair{"\xfe\xdd", "%FE%DD"}));

TEST(SessionUrl, EncodesBothValuesWhole) {
  EXPECT_EQ(build_session_url("ab+/=cd", "/app?x=1"),
            std::string(korvo::product::PLATFORM_ORIGIN) +
                "/api/sso/session?ticket=ab%2B%2F%3Dcd&next=%2Fapp%3Fx%3D1");
  // A ticket holding "&next=" must stay one value, or it would add a second next parameter. An
  // empty path still leaves "next=" in place.
  EXPECT_EQ(build_session_url("t&next=/evil#", ""),
            std::string(korvo::product::PLATFORM_ORIGIN) +
                "/api/sso/session?ticket=t%26next%3D%2Fevil%23&next=");
}

class SameOriginPath : public testing::TestWithParam<Pair> {};
TEST_P(SameOriginPath, KeepsPathQueryAndFragment) {
  EXPECT_EQ(to_same_origin_path(GetParam().in), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(
    Table, SameOriginPath,
    testing::Values(Pair{"https://app.korvo.example/app/construction?standalone=1&sv=1.0.0.15",
                         "/app/construction?standalone=1&sv=1.0.0.15"},
                    Pair{"https://app.korvo.example", "/"},
                    Pair{"https://app.korvo.example:8443", "/"},
                    Pair{"https://app.korvo.example?a=1", "/?a=1"},
                    Pair{"https://app.korvo.example#top", "/#top"},
                    Pair{"/app/x?y=1", "/app/x?y=1"}, Pair{"app/x", "/x"}, Pair{"#top", "/#top"},
                    Pair{"", "/"}, Pair{" \t\n ", "/"}, Pair{"//other/x", "/other/x"},
                    Pair{"///x", "/x"}, Pair{"//", "/"}, Pair{"  https://h/p  ", "/p"},
                    Pair{"https://h/p?next=https://other/x", "/p?next=https://other/x"},
                    Pair{"https://h?u=https://o/y", "/?u=https://o/y"}, Pair{"https:////x", "/x"}));

struct LocaleCase {
  const char* locale;
  bool persian;
};
class PersianLocale : public testing::TestWithParam<LocaleCase> {};
TEST_P(PersianLocale, LooksAtTheLanguagePart) {
  EXPECT_EQ(is_persian_locale(GetParam().locale), GetParam().persian) << GetParam().locale;
}
// The language ends at "_", "-", "." or "@", but not at ":", so "fa:en" does not match. The last
// row starts with U+2003, a Unicode space, which is trimmed like " fa ". Its literal is split
// because "\x83fa" would be read as one long hex escape.
INSTANTIATE_TEST_SUITE_P(Table, PersianLocale,
                         testing::Values(LocaleCase{"fa_IR.UTF-8", true}, LocaleCase{"FA", true},
                                         LocaleCase{"fa-IR", true}, LocaleCase{"pes", true},
                                         LocaleCase{"fas@latin", true}, LocaleCase{" fa ", true},
                                         LocaleCase{"Per.UTF-8", true}, LocaleCase{"prs_AF", true},
                                         LocaleCase{"en_US.UTF-8", false}, LocaleCase{"C", false},
                                         LocaleCase{"farsi", false}, LocaleCase{"fa:en", false},
                                         LocaleCase{"", false}, LocaleCase{"_fa", false},
                                         LocaleCase{"\xe2\x80\x83"
                                                    "fa",
                                                    true}));

}  // namespace
