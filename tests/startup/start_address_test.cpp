/*
 * Checks the choice of the address opened at start and the environment defaults for WebKit.
 * choose_start_address gets the whole argument list, program name first, and returns the argument
 * after it when that is an https address on the start host; otherwise it returns PANEL_URL. The
 * host is derived from the product constants, so the tables follow the configuration. The
 * environment tests change real process variables and rely on EnvGuard to restore them.
 */
#include "src/main/startup/start_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "product_config.h"
#include "test_env.h"

namespace korvo {
namespace {

using testenv::EnvGuard;
using testenv::EnvValue;
using testenv::put_env;
using testenv::read_env;

const std::string kPanel(product::PANEL_URL);

// The start host, taken from the platform origin that PANEL_URL is built on.
std::string start_host() {
  const std::string origin(product::PLATFORM_ORIGIN);
  EXPECT_TRUE(origin.starts_with("https://"));
  EXPECT_TRUE(kPanel.starts_with(origin + "/"));
  // Cuts off the eight characters of the scheme. The checks above come first because an origin
  // without that scheme would lose part of its host here.
  return origin.substr(std::string("https://").size());
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, hence the unsigned char parameter.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

TEST(StartAddress, AcceptedArgumentIsUsedUnchanged) {
  const std::string host = start_host();
  // Case in the scheme and host, a port, user information and outer white space don't prevent a
  // match. They are not normalised either: an argument with three leading spaces is returned with
  // those spaces.
  const std::string accepted[] = {
      kPanel,
      "https://" + host,
      "https://" + host + "/",
      "https://" + host + ":8443/app/construction",
      "https://user@" + host + "/x",
      "https://user:secret@" + host + ":1/x",
      "https://" + host + "/any/path?q=1&r=two#frag",
      "https://" + host + R"(/app?x="a\b")",
      "HTTPS://" + host + "/app",
      "https://" + upper(host) + "/app",
      "HtTpS://" + upper(host) + "/",
      "   https://" + host + "/app",
      "\t https://" + host + "/app ",
  };
  for (const std::string& arg : accepted) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(choose_start_address({"/usr/bin/korvo", arg}), arg);
  }
}

TEST(StartAddress, OtherArgumentsGivePanelUrl) {
  const std::string host = start_host();
  // The host must match as a whole. A longer name that starts or ends with it, a trailing dot, or
  // the host appearing only in the path, query or user information is not enough: in "host@other"
  // the part after the @ is the real host. A byte that is not UTF-8 rules out the argument even in
  // the path.
  const std::string ignored[] = {
      "",
      "   ",
      "not a url",
      host + "/app",
      "//" + host + "/app",
      "http://" + host + "/app",
      "wss://" + host + "/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "https://other.example/app",
      "https://" + host + ".evil.example/",
      "https://evil." + host + "/",
      "https://" + host + "./",
      "https://" + host + "@evil.example/",
      "https://evil.example/" + host,
      "https://evil.example/?u=https://" + host,
      "https:// " + host + "/",
      "https://" + host + "\xff/",
      "https://" + host + "/\xff",
      "--korvo-something",
  };
  for (const std::string& arg : ignored) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(choose_start_address({"/usr/bin/korvo", arg}), kPanel);
  }
}

TEST(StartAddress, OnlyTheFirstArgumentCounts) {
  const std::string host = start_host();
  const std::string mine = "https://" + host + "/mine";
  EXPECT_EQ(choose_start_address({}), kPanel);
  EXPECT_EQ(choose_start_address({"/usr/bin/korvo"}), kPanel);
  // A refused first argument leads straight to PANEL_URL, even though the next one would have been
  // accepted.
  EXPECT_EQ(choose_start_address({"/usr/bin/korvo", "http://x.example/", mine}), kPanel);
  EXPECT_EQ(choose_start_address({"/usr/bin/korvo", mine, "https://other.example/"}), mine);
  EXPECT_EQ(choose_start_address({"/usr/bin/korvo", mine, "\xff"}), mine);
}

TEST(WebkitEnvDefaults, SetOnlyWhenUnset) {
  // An ASSERT, because the two lines below index the array.
  ASSERT_EQ(WEBKIT_ENV_DEFAULTS.size(), 2u);
  const std::string dmabuf(WEBKIT_ENV_DEFAULTS[0]);
  const std::string compositing(WEBKIT_ENV_DEFAULTS[1]);
  EXPECT_EQ(dmabuf, "WEBKIT_DISABLE_DMABUF_RENDERER");
  EXPECT_EQ(compositing, "WEBKIT_DISABLE_COMPOSITING_MODE");

  struct Row {
    EnvValue dmabuf_before, compositing_before, dmabuf_after, compositing_after;
  };
  // Each variable is judged by itself, and only an unset one becomes "1". An empty string counts
  // as set and stays empty.
  const Row rows[] = {
      {std::nullopt, std::nullopt, "1", "1"},
      {"0", std::nullopt, "0", "1"},
      {std::nullopt, "0", "1", "0"},
      {"", "", "", ""},
      {"", std::nullopt, "", "1"},
      {"yes", "1", "yes", "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.dmabuf_before) + " / " +
                 ::testing::PrintToString(row.compositing_before));
    EnvGuard guard({dmabuf, compositing});
    put_env(dmabuf, row.dmabuf_before);
    put_env(compositing, row.compositing_before);
    apply_webkit_env_defaults();
    EXPECT_EQ(read_env(dmabuf), row.dmabuf_after);
    EXPECT_EQ(read_env(compositing), row.compositing_after);
  }
}

TEST(WebkitEnvDefaults, SetEnvFlagReplacesAnyValue) {
  EnvGuard guard({"KORVO_TEST_FLAG"});
  for (const EnvValue& before : {EnvValue(), EnvValue(""), EnvValue("0"), EnvValue("1")}) {
    // Unlike the defaults above, set_env_flag overwrites whatever was there, "0" and "" included.
    put_env("KORVO_TEST_FLAG", before);
    set_env_flag("KORVO_TEST_FLAG");
    EXPECT_EQ(read_env("KORVO_TEST_FLAG"), EnvValue("1"));
  }
}

TEST(WebkitEnvDefaultsDeathTest, NameWithNulIsFatal) {
  // The threadsafe style starts the test program afresh for the dying child instead of only
  // forking, which matters if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The explicit length keeps the NUL inside the name. As a C string the name would end at it and
  // a variable called "A" would be set instead.
  EXPECT_DEATH(set_env_flag(std::string_view("A\0B", 3)), "NUL");
}

}  // namespace
}  // namespace korvo
