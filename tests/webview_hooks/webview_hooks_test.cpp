// The permission hook's decision; the hooks on a live webview are covered by
// the end-to-end tests.
#include "src/main/webview_hooks/webview_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "product_config.h"

namespace {

// The host part of PANEL_URL, cut by hand so that the test does not lean on
// the parser it checks.
std::string panel_host() {
  std::string_view rest =
      korvo::product::PANEL_URL.substr(korvo::product::PANEL_URL.find("//") + 2);
  return std::string(rest.substr(0, rest.find_first_of(":/?#")));
}

// Only an exact match of the parsed host counts. A sub-domain, a trailing dot, or the host text
// placed in the user info, query, path or data of another address must all give false.
TEST(WebviewHooks, PageIsOnTheStartHostByItsParsedHost) {
  const std::string host = panel_host();
  const std::vector<std::pair<std::string, bool>> table = {
      {"https://" + host + "/app/construction?standalone=1", true},
      {"https://" + host, true},
      {"http://" + host + ":8080/other", true},  // scheme and port do not count
      {"wss://" + host + "/", true},
      {"https://user:pw@" + host + "/", true},
      {"HTTPS://" + host + "/#x", true},
      {"https://evil." + host + "/", false},
      {"https://" + host + "./", false},
      {"https://" + host + ".evil.test/", false},
      {"https://" + host + "@evil.test/", false},
      {"https://evil.test/?h=" + host, false},
      {"https://evil.test/" + host, false},
      {"about:blank", false},
      {"data:text/html,<p>" + host, false},
      {"", false},
      {"not a url", false},
      {"https://[::1]/", false},
  };
  for (const auto& [uri, on_start_host] : table) {
    EXPECT_EQ(korvo::is_on_start_host(uri.c_str(), &host), on_start_host) << uri;
  }
  // Host names compare without regard to case. The cast to unsigned char is needed because toupper
  // is undefined for negative char values.
  const std::string upper = [&] {
    std::string s = host;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  EXPECT_TRUE(korvo::is_on_start_host(("https://" + upper + "/").c_str(), &host));
}

TEST(WebviewHooks, NoAddressOrNoStartHostIsNeverOnTheStartHost) {
  const std::string host = panel_host();
  EXPECT_FALSE(korvo::is_on_start_host(nullptr, &host));
  EXPECT_FALSE(korvo::is_on_start_host(("https://" + host + "/").c_str(), nullptr));
  const std::string empty;
  // about:blank has no host, so a plain comparison would find it equal to an empty start host; the
  // answer must still be false.
  EXPECT_FALSE(korvo::is_on_start_host("about:blank", &empty));
}

TEST(WebviewHooks, OnlyLocationAndUserMediaCanBeGranted) {
  // The WebKit type macros call functions that register the type at run time, so the table is
  // built inside the test. G_TYPE_OBJECT stands for a type that is no permission request.
  const std::vector<std::pair<GType, bool>> table = {
      {WEBKIT_TYPE_GEOLOCATION_PERMISSION_REQUEST, true},
      {WEBKIT_TYPE_USER_MEDIA_PERMISSION_REQUEST, true},
      {WEBKIT_TYPE_NOTIFICATION_PERMISSION_REQUEST, false},
      {WEBKIT_TYPE_POINTER_LOCK_PERMISSION_REQUEST, false},
      {WEBKIT_TYPE_DEVICE_INFO_PERMISSION_REQUEST, false},
      {WEBKIT_TYPE_CLIPBOARD_PERMISSION_REQUEST, false},
      {WEBKIT_TYPE_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST, false},
      {WEBKIT_TYPE_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST, false},
      {G_TYPE_OBJECT, false},
  };
  for (const auto& [type, grantable] : table) {
    EXPECT_EQ(korvo::is_grantable_permission(type), grantable) << g_type_name(type);
  }
}

}  // namespace
