/*
 * Checks that the embedded page script declares the configured platform domain as a JavaScript
 * string, sets its guard flag, and contains neither an '@' nor a NUL byte.
 */
#include "src/main/page_script/page_script.h"

#include <gtest/gtest.h>

#include <string>

#include "product_config.h"

namespace {

TEST(PageScript, EmbedsTheConfiguredScript) {
  const std::string_view script = korvo::PAGE_SCRIPT;
  EXPECT_EQ(script.find('@'), std::string_view::npos);
  const std::string domain =
      "var PLATFORM_DOMAIN = \"" + std::string(korvo::product::PLATFORM_DOMAIN) + "\";";
  EXPECT_NE(script.find(domain), std::string_view::npos);
  EXPECT_NE(script.find("window.__KV_SCOPE_GUARD__ = true;"), std::string_view::npos);
  EXPECT_EQ(script.find('\0'), std::string_view::npos);
}

}  // namespace
