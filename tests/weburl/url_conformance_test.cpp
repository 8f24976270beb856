// Runs every case of the URL conformance data through the parser.
#include <gtest/gtest.h>
#include <weburl/url.h>

#include <iostream>
#include <set>

#include "test_data.h"

namespace {

using nlohmann::json;

std::string field(const weburl::Url& url, const std::string& name) {
  if (name == "href") return std::string(url.href());
  if (name == "origin") return url.origin();
  if (name == "protocol") return std::string(url.protocol());
  if (name == "username") return std::string(url.username());
  if (name == "password") return std::string(url.password());
  if (name == "host") return std::string(url.host());
  if (name == "hostname") return std::string(url.hostname());
  if (name == "port") return std::string(url.port());
  if (name == "pathname") return std::string(url.pathname());
  if (name == "search") return std::string(url.search());
  if (name == "hash") return std::string(url.hash());
  return "?";
}

// Returns "" when the case passes, else what went wrong.
std::string run_case(const json& c) {
  const std::string input = c["input"];
  std::optional<weburl::Expected<weburl::Url>> base;
  if (c.contains("base") && c["base"].is_string()) {
    base.emplace(weburl::Url::parse(c["base"].get<std::string>()));
  }
  const bool expect_failure = c.value("failure", false);
  if (base && !*base) return expect_failure ? "" : "base does not parse";
  const auto url = weburl::Url::parse(input, base ? &**base : nullptr);
  if (expect_failure) return url ? "parsed as " + std::string(url->href()) : "";
  if (!url) return "failed: " + url.error().reason;
  std::string problems;
  for (const char* name : {"href", "origin", "protocol", "username", "password", "host", "hostname",
                           "port", "pathname", "search", "hash"}) {
    if (!c.contains(name)) continue;
    const std::string got = field(*url, name), want = c[name];
    if (got != want)
      problems +=
          std::string(name) + ": got " + json(got).dump() + " want " + json(want).dump() + "; ";
  }
  return problems;
}

TEST(UrlConformance, EveryCasePasses) {
  const json data = weburl_test::load_json(WEBURL_CONFORMANCE_DIR "/url/urltestdata.json");
  const json exceptions = weburl_test::load_json(WEBURL_EXCEPTIONS_DIR "/url_exceptions.json");
  std::set<std::pair<std::string, std::string>> excepted;
  for (const auto& e : exceptions) excepted.insert({e["input"], e.value("base", json()).dump()});

  int passed = 0, failed = 0, skipped = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;  // comments
    const std::string problem = run_case(c);
    const bool is_excepted = excepted.contains({c["input"], c.value("base", json()).dump()});
    if (is_excepted) {
      ++skipped;
      EXPECT_FALSE(problem.empty()) << "listed as an exception but passes: " << c.dump();
      continue;
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << c.dump() << "\n  " << problem;
    }
  }
  std::cout << "URL conformance: " << passed << " passed, " << failed << " failed, " << skipped
            << " listed as exceptions\n";
}

}  // namespace
