// The capability set's remote patterns and the pattern interface itself.
#include <gtest/gtest.h>
#include <product_config.h>
#include <weburl/urlpattern.h>

#include <string>

namespace {

using korvo::product::PLATFORM_DOMAIN;
using korvo::product::PLATFORM_ORIGIN;
using korvo::product::SIBLING_ORIGIN;
using weburl::compile_remote_pattern;
using weburl::Url;
using weburl::UrlPattern;

// The dot after '*' is literal, so the bare platform domain does not match this pattern.
std::string wildcard_pattern() { return "https://*." + std::string(PLATFORM_DOMAIN); }
// The prefix is joined straight to the domain and must bring its own dot: "a.b." makes a
// sub-domain, while "evil" makes a different, longer name. `rest` follows the domain directly, so
// it can also carry a port, as ":444/" does.
std::string host_url(std::string_view prefix, std::string_view rest = "/") {
  return "https://" + std::string(prefix) + std::string(PLATFORM_DOMAIN) + std::string(rest);
}

TEST(RemotePattern, DefaultsOfTheCapabilitySet) {
  const auto p = compile_remote_pattern(PLATFORM_ORIGIN);
  // The accessors of Expected abort the process when there is no value, so a failed compile has to
  // end the test here.
  ASSERT_TRUE(p) << p.error().reason;
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->port(), "");
  EXPECT_EQ(p->pathname(), "*");
  EXPECT_EQ(p->search(), "*");
  EXPECT_EQ(p->hash(), "*");
  EXPECT_EQ(p->username(), "*");
  EXPECT_EQ(p->password(), "*");
}

TEST(RemotePattern, WhichPagesEachEntryAdmits) {
  // The plain http row swaps the first five characters of `app` for "http", so it relies on the
  // origin starting with "https".
  const std::string app = std::string(PLATFORM_ORIGIN), id = std::string(SIBLING_ORIGIN);
  const std::string any = wildcard_pattern();
  const struct {
    std::string pattern, url;
    bool match;
  } cases[] = {
      {app, app + "/app/construction?standalone=1&sv=1.0.0.15", true},
      {app, app, true},
      {app, app + ":443/x#frag", true},  // the default port is no port
      {app, app + "/a/b/c?q#h", true},
      {app, "http" + app.substr(5) + "/", false},  // plain http
      {app, app + ":8443/", false},                // another port
      {app, id + "/", false},
      {app, host_url("evil"), false},
      {id, id + "/login?x=1", true},
      {id, app + "/", false},
      {any, app + "/app/construction", true},
      {any, id + "/", true},
      {any, host_url("a.b."), true},  // deeper sub-domain
      {any, host_url(""), false},     // the bare platform domain
      {any, host_url("evil", ".attacker.example/"), false},
      {any, "https://evil" + std::string(PLATFORM_DOMAIN) + "/", false},  // only ends in the text
      {any, "http://app." + std::string(PLATFORM_DOMAIN) + "/", false},
      {any, host_url("app.", ":444/"), false},
  };
  for (const auto& c : cases) {
    const auto p = compile_remote_pattern(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    // Both overloads of test() must agree: one takes the parsed Url, the other the raw string.
    EXPECT_EQ(p->test(*url), c.match) << c.pattern << " against " << c.url;
    EXPECT_EQ(p->test(c.url), c.match) << c.pattern << " against " << c.url;
  }
}

TEST(RemotePattern, ExplicitPartsStay) {
  // The pattern text holds "\?", a literal question mark. It ends the pathname and begins the
  // search, which then reads "x=1" without the mark.
  const auto p =
      compile_remote_pattern("https://h.example:8443/app/*\\?x=1");  // "*?" alone is a modifier
  ASSERT_TRUE(p);
  EXPECT_EQ(p->port(), "8443");
  EXPECT_EQ(p->pathname(), "/app/*");
  EXPECT_EQ(p->search(), "x=1");
  EXPECT_TRUE(p->test("https://h.example:8443/app/z?x=1"));
  EXPECT_FALSE(p->test("https://h.example:8443/other?x=1"));
  // There is no base to resolve against, so a relative pattern is refused.
  EXPECT_FALSE(compile_remote_pattern("/relative"));
  EXPECT_FALSE(compile_remote_pattern("https://(unclosed"));
}

TEST(UrlPatternExec, GroupsPerComponent) {
  const auto p = UrlPattern::compile("https://:sub.example.com/items/:id(\\d+)/*");
  ASSERT_TRUE(p) << p.error().reason;
  // Only ":id" has a regular expression of its own, and one such group is enough to make this
  // true.
  EXPECT_TRUE(p->has_regexp_groups());
  const auto m = p->exec("https://shop.example.com/items/42/a/b");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->hostname.groups.size(), 1u);
  EXPECT_EQ(m->hostname.groups[0].first, "sub");
  EXPECT_EQ(m->hostname.groups[0].second, "shop");
  ASSERT_EQ(m->pathname.groups.size(), 2u);
  EXPECT_EQ(m->pathname.groups[0].second, "42");
  // A '*' has no name and is numbered instead; the named ":id" before it uses up no number, so the
  // count starts at "0".
  EXPECT_EQ(m->pathname.groups[1].first, "0");
  EXPECT_EQ(m->pathname.groups[1].second, "a/b");
  // "x" is not matched by \d+, and one failing component fails the whole match.
  EXPECT_FALSE(p->exec("https://shop.example.com/items/x/a"));
}

TEST(UrlPatternCompile, OptionsAndBase) {
  // The base supplies the scheme and host, which is why example.org is refused below.
  const auto p = UrlPattern::compile("/Foo/*", "https://example.com", {.ignore_case = true});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->test("https://example.com/foo/bar"));
  EXPECT_FALSE(p->test("https://example.org/foo/bar"));
  EXPECT_FALSE(UrlPattern::compile("/foo"));  // no scheme and no base
  // Members left unset match anything, so a pathname alone accepts even an ftp URL on any host.
  weburl::UrlPatternInit init;
  init.pathname = "/a/:b";
  const auto d = UrlPattern::compile(init);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->test("ftp://any/a/c"));
}

}  // namespace
