// Throughput of the URL parser and of pattern tests, beside Node.js's URL
// on the same inputs. Prints figures; asserts nothing.
#include <weburl/url.h>
#include <weburl/urlpattern.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_data.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::vector<Case> conformance_inputs(const std::string& path) {
  std::vector<Case> cases;
  for (const auto& c : weburl_test::load_json(path)) {
    // The test data has plain strings as remarks between its cases; they are skipped.
    if (!c.is_object()) continue;
    Case k{c["input"], std::nullopt};
    // A null base is treated like a missing one, so the input is parsed on its own.
    if (c.contains("base") && c["base"].is_string()) k.base = c["base"].get<std::string>();
    cases.push_back(std::move(k));
  }
  return cases;
}

std::vector<Case> typical_inputs() {
  const char* hosts[] = {"app.korvo.example", "id.korvo.example", "www.example.com",
                         "cdn.assets.example.org", "api.service.example.net"};
  const char* paths[] = {"/",
                         "/app/construction",
                         "/api/sso/ticket",
                         "/static/js/app.3f9a1c.js",
                         "/users/1234/profile/settings",
                         "/search"};
  const char* queries[] = {"", "?standalone=1&sv=1.0.0.15", "?q=hello+world&page=2",
                           "?utm_source=news&utm_medium=email&utm_campaign=spring"};
  const char* fragments[] = {"", "#top", "#section-2"};
  std::vector<Case> cases;
  int i = 0;
  for (const char* h : hosts)
    for (const char* p : paths)
      for (const char* q : queries) {
        // Five hosts, six paths and four queries give 120 inputs. Since the fragments cycle by
        // three and the queries by four, each path starts one fragment further on, and over three
        // paths every query meets every fragment.
        const char* f = fragments[i++ % 3];
        cases.push_back({std::string("https://") + h + p + q + f, std::nullopt});
      }
  return cases;
}

template <class F>
double per_second(std::size_t batch, F&& run, double seconds) {
  // Twenty uncounted runs warm caches and allocator before the clock starts.
  for (int i = 0; i < 20; ++i) run();
  std::size_t done = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  // Time is checked only after a whole batch, so the run may pass `seconds` by up to one batch.
  // The rate stays right because it divides by the time really taken. `seconds` must be above 0
  // for any batch to run.
  while (elapsed < seconds) {
    run();
    done += batch;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return static_cast<double>(done) / elapsed;
}

double parse_rate(const std::vector<Case>& cases, double seconds) {
  std::size_t sink = 0;
  const double rate = per_second(
      cases.size(),
      [&] {
        for (const auto& c : cases) {
          // As in the JavaScript loop, a base is parsed per call.
          std::optional<weburl::Expected<weburl::Url>> base;
          if (c.base) {
            base.emplace(weburl::Url::parse(*c.base));
            // An input whose base fails to parse still counts as handled, since the batch size
            // includes it.
            if (!*base) {
              ++sink;
              continue;
            }
          }
          const auto url = weburl::Url::parse(c.input, base ? &**base : nullptr);
          // Reading href() makes the result used; a failed parse adds 1 instead.
          sink += url ? url->href().size() : 1;
        }
      },
      seconds);
  // Output that depends on the sum keeps the compiler from discarding the parses.
  if (sink == 42) std::puts("");
  return rate;
}

// Writes the sets to a temporary file as an object of lists, each item a pair of input and base or
// null, then runs the script on it and reads the rates from its standard output. When this fails,
// the result is not a JSON object, which `row` reports as not available.
json node_rates(const std::vector<std::pair<std::string, const std::vector<Case>*>>& sets,
                const std::string& script, double seconds) {
  json input = json::object();
  for (const auto& [name, cases] : sets) {
    json list = json::array();
    for (const auto& c : *cases) list.push_back({c.input, c.base ? json(*c.base) : json(nullptr)});
    input[name] = list;
  }
  char path[] = "/tmp/weburl-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  {
    // The inner block closes the stream, so the data is on file before Node.js reads it.
    std::ofstream out(path);
    // dump throws on invalid UTF-8 by default; with `replace`, such bytes become U+FFFD and the
    // run goes on.
    out << input.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // The NODE variable, if set, names the executable to run in place of "node" from the search
  // path.
  const char* node = std::getenv("NODE");
  const std::string cmd = std::string(node ? node : "node") + " '" + script + "' '" + path + "' " +
                          std::to_string(seconds);
  std::string output;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    pclose(p);
  }
  std::remove(path);
  // With exceptions off, empty or broken output gives a discarded value instead of a throw.
  return json::parse(output, nullptr, false);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a throw here ends the run with its message.
int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const auto conformance = conformance_inputs(WEBURL_CONFORMANCE_DIR "/url/urltestdata.json");
  const auto typical = typical_inputs();

  std::printf("weburl parse throughput (%.1f s per figure)\n", seconds);
  const double conf_rate = parse_rate(conformance, seconds);
  const double typ_rate = parse_rate(typical, seconds);
  const json node = node_rates({{"conformance", &conformance}, {"typical", &typical}},
                               WEBURL_NODE_SCRIPT, seconds);
  const auto row = [&](const char* name, std::size_t n, double ours) {
    std::printf("  %-32s %6zu inputs  weburl %10.0f URLs/s", name, n, ours);
    // A set missing from the answer loses only its own comparison; the figure for weburl is
    // printed either way.
    if (node.is_object() && node.contains(name)) {
      const double theirs = node[name]["per_second"];
      std::printf("  node new URL() %10.0f URLs/s  ratio %.2f\n", theirs, ours / theirs);
    } else {
      std::printf("  node: not available\n");
    }
  };
  row("conformance", conformance.size(), conf_rate);
  row("typical", typical.size(), typ_rate);

  // Pattern tests, as the capability check does them.
  std::vector<weburl::UrlPattern> patterns;
  for (const char* text :
       {"https://app.korvo.example", "https://id.korvo.example", "https://*.korvo.example"})
    patterns.push_back(*weburl::compile_remote_pattern(text));
  std::vector<weburl::Url> urls;
  urls.reserve(typical.size());
  // The typical inputs are all absolute https addresses, so they parse without a base and the
  // result is dereferenced directly.
  for (const auto& c : typical) urls.push_back(*weburl::Url::parse(c.input));
  std::size_t hits = 0;
  // One run tests every address against every pattern, hence a batch of 120 x 3 = 360 tests.
  const double test_rate = per_second(
      urls.size() * patterns.size(),
      [&] {
        for (const auto& u : urls)
          for (const auto& p : patterns) hits += p.test(u);
      },
      seconds);
  // The same 360 tests, but from text, so the gap between the two rates shows what parsing adds.
  const double parse_test_rate = per_second(
      typical.size() * patterns.size(),
      [&] {
        for (const auto& c : typical)
          for (const auto& p : patterns) hits += p.test(c.input);
      },
      seconds);
  std::printf("weburl pattern tests (3 remote patterns x %zu typical URLs)\n", urls.size());
  std::printf("  test(parsed Url)   %10.0f tests/s\n", test_rate);
  std::printf("  test(text)         %10.0f tests/s (parse included)\n", parse_test_rate);
  // As with `sink`, this use of the count keeps the tests from being optimised away.
  if (hits == 1) std::puts("");
  return 0;
}
