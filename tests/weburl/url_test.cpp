// Behaviour of the URL layer beyond the conformance data: the domain-to-ASCII
// repairs around libidn2 and the accessors the rest of the program uses.
#include <gtest/gtest.h>
#include <weburl/url.h>

#include <string>

namespace {

using weburl::Url;

struct HostCase {
  const char* input;
  const char* hostname;  // nullptr: the input must fail
};

// Expected values are those of Node.js's URL (full UTS #46) for the same input.
TEST(UrlHost, DomainToAsciiMatchesUts46) {
  const HostCase cases[] = {
      {"http://\xE2\x98\x83.net/", "xn--n3h.net"},           // symbol IDNA2008 refuses
      {"http://a\xE2\x98\x83-b.com/", "xn--a-b-sm5a.com"},   // symbol and hyphen
      {"http://\xC3\x9F\xE2\x98\x83.de", "xn--zca031q.de"},  // non-transitional sharp s
      {"http://\xF0\x9F\x92\xA9.la/", "xn--ls8h.la"},        // emoji
      {"http://xn--ls8h.com/", "xn--ls8h.com"},              // A-label of an emoji
      {"http://\xE4\xBD\xA0"
       "a+b.example/",
       "xn--a+b-x69d.example"},                                  // "+" is valid without STD3
      {"http://xn--a+b-x69d.example/", "xn--a+b-x69d.example"},  // and in an A-label
      {"http://xn--a.com/", nullptr},                            // decodes to nothing valid
      {"http://-\xC3\xB1-.com/", "xn-----zja.com"},              // CheckHyphens off
      {"http://ab--\xC3\xB1.com/", "xn--ab---jqa.com"},          // "--" at 3 and 4
      {"http://.\xC3\xB1..", ".xn--ida.."},                      // empty labels
      {"http://\xE2\x85\xAB.com", "xii.com"},                    // mapped to ASCII
      {"http://\xEF\xBF\xBD/", nullptr},                         // U+FFFD is disallowed
      {"http://a.b.c.xn--pokxncvks", nullptr},                   // bad A-label
      {"http://Xn--pokx\xE2\x81\xA0ncvks.com/", nullptr},        // bad once U+2060 is dropped
      {"http://\xF0\x9F\x92\xA9.123/", nullptr},                 // ends in a number
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    if (!c.hostname) {
      EXPECT_FALSE(url) << c.input;
      continue;
    }
    ASSERT_TRUE(url) << c.input << ": " << url.error().reason;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
  }
}

TEST(UrlHost, NulInADomainIsRefused) {
  // libidn2 takes C strings: a NUL must not cut the host short.
  EXPECT_FALSE(
      Url::parse(std::string("https://\xC3\xB1"
                             "a\0.evil.example/",
                             26)));
  EXPECT_FALSE(Url::parse(std::string("https://a\0b.example/", 20)));
}

TEST(UrlAccessors, ComponentsOfATypicalAddress) {
  const auto url = Url::parse("HTTPS://User:Pa%20ss@App.Korvo.Example:8443/a/./b/../c?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://User:Pa%20ss@app.korvo.example:8443/a/c?x=1#top");
  EXPECT_EQ(url->origin(), "https://app.korvo.example:8443");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "User");
  EXPECT_EQ(url->password(), "Pa%20ss");
  EXPECT_EQ(url->host(), "app.korvo.example:8443");
  EXPECT_EQ(url->hostname(), "app.korvo.example");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->search(), "?x=1");
  EXPECT_EQ(url->hash(), "#top");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->href_without_fragment(), "https://User:Pa%20ss@app.korvo.example:8443/a/c?x=1");
}

TEST(UrlAccessors, NullAndEmptyHostsAndQueries) {
  const auto no_host = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(no_host);
  EXPECT_FALSE(no_host->has_host());
  EXPECT_TRUE(no_host->has_opaque_path());
  EXPECT_EQ(no_host->origin(), "null");

  const auto empty_host = Url::parse("file:///tmp/x");
  ASSERT_TRUE(empty_host);
  EXPECT_TRUE(empty_host->has_host());
  EXPECT_EQ(empty_host->hostname(), "");

  const auto empty_query = Url::parse("https://h/?#");
  ASSERT_TRUE(empty_query);
  EXPECT_TRUE(empty_query->has_query());
  EXPECT_TRUE(empty_query->has_fragment());
  EXPECT_EQ(empty_query->search(), "");
  EXPECT_EQ(empty_query->hash(), "");
  EXPECT_EQ(empty_query->href(), "https://h/?#");
}

TEST(UrlFailures, CarryAShortReason) {
  const struct {
    const char* input;
    const char* reason;
  } cases[] = {
      {"https://", "missing host"},
      {"https://h:99999/", "invalid port"},
      {"https://a b/", "invalid host"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"no scheme", "invalid URL"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_FALSE(url) << c.input;
    EXPECT_EQ(url.error().reason, c.reason) << c.input;
  }
}

TEST(UrlParse, RelativeToABase) {
  const auto base = Url::parse("https://app.korvo.example/app/construction?standalone=1");
  ASSERT_TRUE(base);
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"other", "https://app.korvo.example/app/other"},
      {"?q", "https://app.korvo.example/app/construction?q"},
      {"#f", "https://app.korvo.example/app/construction?standalone=1#f"},
      {"//id.korvo.example", "https://id.korvo.example/"},
      {"../..", "https://app.korvo.example/"},
      {"", "https://app.korvo.example/app/construction?standalone=1"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input, &*base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

}  // namespace
