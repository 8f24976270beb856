// Runs the URL Pattern conformance data: compiles each pattern, checks the
// component pattern strings, then test() and exec() on the inputs.
#include <gtest/gtest.h>
#include <weburl/urlpattern.h>

#include <iostream>
#include <set>

#include "test_data.h"

namespace {

using nlohmann::json;
using weburl::ComponentMatch;
using weburl::MatchResult;
using weburl::Url;
using weburl::UrlPattern;
using weburl::UrlPatternInit;

const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

UrlPatternInit to_init(const json& j) {
  UrlPatternInit init;
  auto get = [&](const char* key, std::optional<std::string>& into) {
    if (j.contains(key) && j[key].is_string()) into = j[key].get<std::string>();
  };
  get("protocol", init.protocol);
  get("username", init.username);
  get("password", init.password);
  get("hostname", init.hostname);
  get("port", init.port);
  get("pathname", init.pathname);
  get("search", init.search);
  get("hash", init.hash);
  get("baseURL", init.base_url);
  return init;
}

std::string_view component_pattern(const UrlPattern& p, std::string_view c) {
  if (c == "protocol") return p.protocol();
  if (c == "username") return p.username();
  if (c == "password") return p.password();
  if (c == "hostname") return p.hostname();
  if (c == "port") return p.port();
  if (c == "pathname") return p.pathname();
  if (c == "search") return p.search();
  return p.hash();
}

const ComponentMatch& component_match(const MatchResult& r, std::string_view c) {
  if (c == "protocol") return r.protocol;
  if (c == "username") return r.username;
  if (c == "password") return r.password;
  if (c == "hostname") return r.hostname;
  if (c == "port") return r.port;
  if (c == "pathname") return r.pathname;
  if (c == "search") return r.search;
  return r.hash;
}

std::string url_component(const Url& u, std::string_view c) {
  if (c == "protocol") return std::string(u.scheme());
  if (c == "hostname") return std::string(u.hostname());
  if (c == "port") return std::string(u.port());
  if (c == "pathname") return std::string(u.pathname());
  if (c == "search") return u.search().empty() ? "" : std::string(u.search().substr(1));
  return u.hash().empty() ? "" : std::string(u.hash().substr(1));
}

bool has_component(const json& pattern0, std::string_view c) {
  return pattern0.is_object() && pattern0.contains(std::string(c));
}

bool in_list(const json& entry, const char* key, std::string_view c) {
  if (!entry.contains(key)) return false;
  for (const auto& v : entry[key])
    if (v == c) return true;
  return false;
}

// The pattern string the conformance data expects for a component when it
// does not say so itself.
std::string expected_pattern(const json& entry, std::string_view c) {
  const json& expected_obj = entry.value("expected_obj", json::object());
  if (expected_obj.is_object() && expected_obj.contains(std::string(c)))
    return expected_obj[std::string(c)];
  const json& pat = entry["pattern"];
  std::optional<std::string> base;
  if (!pat.empty() && pat[0].is_object() && pat[0].contains("baseURL"))
    base = pat[0]["baseURL"];
  else if (pat.size() > 1 && pat[1].is_string())
    base = pat[1];
  static const std::map<std::string_view, std::vector<std::string_view>> earlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};
  if (in_list(entry, "exactly_empty_components", c)) return "";
  if (!pat.empty() && pat[0].is_object() && pat[0].contains(std::string(c)) &&
      !pat[0][std::string(c)].get<std::string>().empty())
    return pat[0][std::string(c)];
  if (!pat.empty() && pat[0].is_object())
    for (auto e : earlier.at(c))
      if (has_component(pat[0], e)) return "*";
  if (base && c != "username" && c != "password") {
    const auto url = Url::parse(*base);
    if (url) return url_component(*url, c);
  }
  return "*";
}

struct Outcome {
  bool passed;
  std::string detail;
};

std::optional<weburl::Expected<UrlPattern>> build(const json& pat, bool& interface_refuses) {
  interface_refuses = false;
  UrlPattern::Options options;
  for (const auto& a : pat)
    if (a.is_object() && a.contains("ignoreCase") && &a != &pat[0])
      options.ignore_case = a["ignoreCase"].get<bool>();
  if (pat.empty()) return UrlPattern::compile(UrlPatternInit{}, options);
  if (pat[0].is_string()) {
    std::optional<std::string> base;
    if (pat.size() > 1 && pat[1].is_string()) base = pat[1];
    return UrlPattern::compile(pat[0].get<std::string>(), base, options);
  }
  if (pat.size() > 1 && pat[1].is_string()) {
    interface_refuses = true;  // a dictionary with a base URL string
    return std::nullopt;
  }
  return UrlPattern::compile(to_init(pat[0]), options);
}

Outcome run_case(const json& entry) {
  bool refuses = false;
  const auto compiled = build(entry["pattern"], refuses);
  const bool expect_error = entry.contains("expected_obj") && entry["expected_obj"] == "error";
  if (refuses) return {expect_error, "the interface cannot express this call"};
  if (expect_error) return {!*compiled, *compiled ? "compiled, but the data expects an error" : ""};
  if (!*compiled) return {false, "does not compile: " + compiled->error().reason};
  const UrlPattern& pattern = **compiled;

  // An entry without inputs is matched against its own pattern dictionary,
  // and only pattern strings it states itself are checked.
  const bool own_input = !entry.contains("inputs");
  std::string problems;
  for (const char* c : kComponents) {
    if (own_input && !(entry.contains("expected_obj") && entry["expected_obj"].contains(c)))
      continue;
    const std::string want = expected_pattern(entry, c);
    const std::string_view got = component_pattern(pattern, c);
    if (got != want)
      problems += std::string(c) + " pattern " + json(std::string(got)).dump() + " want " +
                  json(want).dump() + "; ";
  }
  if (own_input && !entry.contains("expected_match")) return {problems.empty(), problems};

  const json& inputs = own_input ? entry["pattern"] : entry["inputs"];
  const json& expected = entry["expected_match"];
  if (expected == "error")
    return {inputs.size() > 1 && inputs[0].is_object(), "the interface cannot express this call"};

  std::optional<MatchResult> result;
  bool tested;
  if (inputs.empty()) {
    tested = pattern.test(UrlPatternInit{});
    result = pattern.exec(UrlPatternInit{});
  } else if (inputs[0].is_string()) {
    std::optional<std::string> base;
    if (inputs.size() > 1) base = inputs[1];
    tested = pattern.test(inputs[0].get<std::string>(), base);
    result = pattern.exec(inputs[0].get<std::string>(), base);
  } else {
    tested = pattern.test(to_init(inputs[0]));
    result = pattern.exec(to_init(inputs[0]));
  }
  const bool want_match = expected.is_object();
  if (tested != want_match) problems += "test() gave " + std::to_string(tested) + "; ";
  if (result.has_value() != want_match) {
    problems += "exec() " + std::string(result ? "matched" : "did not match") + "; ";
    return {false, problems};
  }
  if (!want_match) return {problems.empty(), problems};
  for (const char* c : kComponents) {
    json want;
    if (expected.contains(c)) {
      want = expected[c];
    } else {
      want = {{"input", ""}, {"groups", json::object()}};
      if (!in_list(entry, "exactly_empty_components", c)) want["groups"]["0"] = "";
    }
    const ComponentMatch& got = component_match(*result, c);
    json got_json = {{"input", got.input}, {"groups", json::object()}};
    for (const auto& [name, value] : got.groups)
      got_json["groups"][name] = value ? json(*value) : json(nullptr);
    if (got_json != want)
      problems += std::string(c) + " " + got_json.dump() + " want " + want.dump() + "; ";
  }
  return {problems.empty(), problems};
}

TEST(UrlPatternConformance, AllButListedExceptionsPass) {
  const json data =
      weburl_test::load_json(WEBURL_CONFORMANCE_DIR "/urlpattern/urlpatterntestdata.json");
  const json exceptions =
      weburl_test::load_json(WEBURL_EXCEPTIONS_DIR "/urlpattern_exceptions.json");
  std::set<std::string> excepted;
  for (const auto& e : exceptions) excepted.insert(e["case"].dump());

  int passed = 0, failed = 0, listed = 0;
  for (const auto& entry : data) {
    json key = {{"pattern", entry["pattern"]}};
    if (entry.contains("inputs")) key["inputs"] = entry["inputs"];
    const Outcome outcome = run_case(entry);
    if (excepted.contains(key.dump())) {
      ++listed;
      EXPECT_FALSE(outcome.passed) << "listed as an exception but passes: " << key.dump();
      continue;
    }
    if (outcome.passed) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << key.dump() << "\n  " << outcome.detail;
    }
  }
  std::cout << "URL Pattern conformance: " << passed << " passed, " << failed << " failed, "
            << listed << " listed as exceptions, of " << data.size() << "\n";
}

}  // namespace
