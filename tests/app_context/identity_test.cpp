/*
 * Pins the product's identity texts and checks that the app context carries them unchanged, both
 * in its configuration and in its package information. The version text is also run through the
 * semantic version parser, since the context holds it once as text and once parsed. The remaining
 * tests fix what that parser accepts and refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/app_context.h"
#include "product_config.h"
#include "shell/context.h"
#include "shell/global_script.h"

namespace korvo {
namespace {

// Counts code points by skipping UTF-8 continuation bytes, which have the bit form 10xxxxxx. The
// three-byte dash counts once, so the description's 41 bytes give 39. The input has to be valid
// UTF-8 for the count to mean anything.
size_t code_points(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(Identity, Texts) {
  EXPECT_EQ(PRODUCT_NAME, "Korvo-construction");
  EXPECT_EQ(PRODUCT_NAME.size(), 18u);
  EXPECT_EQ(VERSION, "1.0.0");
  EXPECT_EQ(AUTHORS, "Korvo");
  EXPECT_EQ(BUILD_PACKAGE_NAME, "korvo_construction");
  // The dash is U+2014 EM DASH, three bytes.
  EXPECT_EQ(DESCRIPTION, "Korvo desktop standalone \xE2\x80\x94 construction");
  EXPECT_EQ(DESCRIPTION.size(), 41u);
  EXPECT_EQ(code_points(DESCRIPTION), 39u);
}

TEST(Identity, ContextCarriesTheIdentity) {
  const shell::AppContext context = build_app_context(embedded_assets());
  EXPECT_EQ(context.config.product_name, PRODUCT_NAME);
  EXPECT_EQ(context.config.version, VERSION);
  EXPECT_EQ(context.config.identifier, product::APP_IDENTIFIER);
  EXPECT_FALSE(context.config.identifier_as_desktop_app_id);
  EXPECT_TRUE(context.config.global_script_object);
  EXPECT_EQ(context.config.frontend_dist, "../dist-stub");

  const shell::PackageInfo& package = context.package_info;
  EXPECT_EQ(package.name, "Korvo-construction");
  EXPECT_EQ(package.version, (shell::SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(package.authors, "Korvo");
  EXPECT_EQ(package.description, DESCRIPTION);
  EXPECT_EQ(package.build_package_name, "korvo_construction");

  ASSERT_EQ(context.global_scripts.size(), 1u);
  // The same address means that the context refers to the shell's own script text and does not
  // copy it.
  EXPECT_EQ(context.global_scripts[0].data(), shell::SHELL_GLOBAL_SCRIPT.data());
  EXPECT_EQ(context.assets.iterate().size(), 1u);
  EXPECT_TRUE(context.assets.get("/index.html"));
}

TEST(SemVer, VersionTextParsesToOneZeroZero) {
  auto version = shell::SemVer::parse(VERSION);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 0u);
  EXPECT_EQ(version->patch, 0u);
  EXPECT_EQ(version->pre, "");
  EXPECT_EQ(version->build, "");
}

TEST(SemVer, Accepted) {
  struct Row {
    const char* text;
    shell::SemVer expected;
  };
  // The last two fields are the pre-release and build parts, stored without their leading - and +.
  // The final row is the largest 64-bit unsigned value, which must still fit.
  const Row rows[] = {
      {"1.2.3-rc.1+build.5", {1, 2, 3, "rc.1", "build.5"}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0+20240101", {1, 0, 0, "", "20240101"}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(shell::SemVer::parse(row.text), row.expected);
  }
}

TEST(SemVer, Rejected) {
  // Besides wrong shapes, these cover leading zeros (01.0.0), a suffix mark with nothing after it
  // (1.0.0-), stray spaces, and a major number one above the 64-bit limit, which must be refused
  // and not wrap to 0.
  for (const char* text :
       {"1.0", "01.0.0", "1.01.0", "1.0.00", "1.0.0-", "1.0.0+", "a.b.c", "", "1", "1.0.0.0",
        "1..0", ".1.0", "-1.0.0", "1.0.0 ", " 1.0.0", "1.0.x", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(shell::SemVer::parse(text));
  }
}

}  // namespace
}  // namespace korvo
