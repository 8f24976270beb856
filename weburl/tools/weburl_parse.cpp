// weburl-parse: reads one JSON array per line, [input] or [input, base], and
// prints the parsed URL's components as one compact JSON object per line, or
// {"failure":true}. With --pattern (or --remote-pattern, which applies the
// capability set's defaulting) each line is [pattern] or [pattern, url]; it
// prints the compiled component patterns, or whether the URL matches and the
// groups of each component.
#include <weburl/url.h>
#include <weburl/urlpattern.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;

// Chosen once from the flags and applied to every input line.
enum class Mode { kUrl, kPattern, kRemotePattern };

json url_object(const weburl::Url& u) {
  return {{"href", u.href()},         {"origin", u.origin()},     {"protocol", u.protocol()},
          {"username", u.username()}, {"password", u.password()}, {"host", u.host()},
          {"hostname", u.hostname()}, {"port", u.port()},         {"pathname", u.pathname()},
          {"search", u.search()},     {"hash", u.hash()}};
}

// Starts from an explicit empty object so that a component without groups prints {} rather than
// null.
json component_groups(const weburl::ComponentMatch& m) {
  json groups = json::object();
  // A group without a value becomes null, which keeps it distinct from one that matched an empty
  // string.
  for (const auto& [name, value] : m.groups) groups[name] = value ? json(*value) : json(nullptr);
  return {{"input", m.input}, {"groups", groups}};
}

json run_url(const std::vector<std::string>& args) {
  // Two layers: the optional says whether a base was given, the Expected whether it parsed. It
  // stays in this scope because the parse below takes a pointer into it.
  std::optional<weburl::Expected<weburl::Url>> base;
  if (args.size() > 1) {
    base.emplace(weburl::Url::parse(args[1]));
    // A bad base fails the whole line, even if the input could be parsed without one.
    if (!*base) return {{"failure", true}};
  }
  const auto url = weburl::Url::parse(args[0], base ? &**base : nullptr);
  if (!url) return {{"failure", true}};
  return url_object(*url);
}

json run_pattern(const std::vector<std::string>& args, Mode mode) {
  // Both ways of compiling give the same kind of result, so everything after this point ignores
  // the mode.
  auto pattern = mode == Mode::kRemotePattern ? weburl::compile_remote_pattern(args[0])
                                              : weburl::UrlPattern::compile(args[0]);
  if (!pattern) return {{"failure", true}, {"reason", pattern.error().reason}};
  // Without a URL there is nothing to match, so the compiled components are printed instead.
  if (args.size() == 1) {
    return {{"protocol", pattern->protocol()}, {"username", pattern->username()},
            {"password", pattern->password()}, {"hostname", pattern->hostname()},
            {"port", pattern->port()},         {"pathname", pattern->pathname()},
            {"search", pattern->search()},     {"hash", pattern->hash()}};
  }
  const auto result = pattern->exec(args[1]);
  if (!result) return {{"match", false}};
  return {{"match", true},
          {"protocol", component_groups(result->protocol)},
          {"username", component_groups(result->username)},
          {"password", component_groups(result->password)},
          {"hostname", component_groups(result->hostname)},
          {"port", component_groups(result->port)},
          {"pathname", component_groups(result->pathname)},
          {"search", component_groups(result->search)},
          {"hash", component_groups(result->hash)}};
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a throw ends the tool with its message.
int main(int argc, char** argv) {
  Mode mode = Mode::kUrl;
  // Flags are read in order and the last one wins; any other argument ends the tool with status 2
  // before input is read.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pattern") {
      mode = Mode::kPattern;
    } else if (arg == "--remote-pattern") {
      mode = Mode::kRemotePattern;
    } else {
      std::cerr << "usage: weburl-parse [--pattern | --remote-pattern] < lines\n"
                   "  each line: [input] or [input, base]; with a pattern flag [pattern] or\n"
                   "  [pattern, url], all JSON strings\n";
      return 2;
    }
  }
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines print nothing, so output lines pair up with the non-blank input lines only.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::vector<std::string> args;
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an array
    // and so leaves args empty.
    const json parsed = json::parse(line, nullptr, false);
    if (parsed.is_array() && (parsed.size() == 1 || parsed.size() == 2)) {
      for (const auto& v : parsed)
        if (v.is_string()) args.push_back(v.get<std::string>());
    }
    // The size comparison catches mixed arrays: ["a", 1] gives one argument against two elements.
    // Arrays of three or more never fill args and fail the first test.
    if (args.empty() || args.size() != parsed.size()) {
      std::cout << json({{"error", "expected a JSON array of one or two strings"}}).dump() << '\n';
      // Remembered until exit while later lines are still handled. A URL or pattern that fails to
      // parse is an ordinary result and leaves the status at 0.
      status = 1;
      continue;
    }
    const json out = mode == Mode::kUrl ? run_url(args) : run_pattern(args, mode);
    // The replace handler swaps invalid UTF-8 for U+FFFD, where the default one would throw and
    // end the run.
    std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  }
  return status;
}
