// Cost of one access check over the program's real capability set.
#include <weburl/url.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/access_rules.h"
#include "product_config.h"
#include "shell/acl.h"

namespace {

// The empty asm claims to read the value and to touch memory, so the compiler can't drop the call
// that produced it.
template <class T>
void keep(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// Median over `rounds` of the mean ns per call of `fn`.
template <class Fn>
double ns_per_call(Fn fn, long iterations, int rounds) {
  std::vector<double> figures;
  for (int r = 0; r < rounds; ++r) {
    // The clock is read only around the whole loop, which spreads its cost over all iterations.
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) fn();
    auto end = std::chrono::steady_clock::now();
    figures.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                      static_cast<double>(iterations));
  }
  std::sort(figures.begin(), figures.end());
  // With 7 rounds this is index 3, the fourth smallest figure, so a few disturbed rounds don't
  // shift the result. At least one round is needed.
  return figures[figures.size() / 2];
}

shell::CallOrigin remote(const std::string& url) {
  auto parsed = weburl::Url::parse(url);
  if (!parsed) {
    std::fprintf(stderr, "cannot parse %s\n", url.c_str());
    std::exit(1);
  }
  return shell::CallOrigin{shell::CallOrigin::Remote{*parsed}};
}

}  // namespace

int main(int argc, char** argv) {
  long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
  // atol gives 0 for text that is not a number, and a count of 0 would make the mean divide by
  // zero.
  if (iterations <= 0) iterations = 1;
  const int rounds = 7;
  const shell::AccessRules rules = korvo::build_access_rules();
  const auto& set = rules.capabilities;
  const std::string page = std::string(korvo::product::PLATFORM_ORIGIN) + "/app/construction";
  const shell::CallOrigin app = remote(page);
  // Cutting five characters removes "https", leaving "://" and the rest, so only the scheme
  // differs from `page`. This needs an origin that starts with "https".
  const shell::CallOrigin http = remote("http" + page.substr(5));
  const shell::CallOrigin other = remote("https://other.test/app/construction");

  struct Case {
    const char* name;
    std::string key;
    std::string window;
    const shell::CallOrigin* origin;
  };
  // Each refused case changes one thing in the first case: scheme, host, window label or command.
  // "korvo-game" fails because it matches none of "main", "korvo-battle-*" and "private-*".
  const std::vector<Case> cases = {
      {"granted: korvo_window_ctl, main, app host", "korvo_window_ctl", "main", &app},
      {"granted: plugin:window|title, main, app host", "plugin:window|title", "main", &app},
      {"refused: korvo_window_ctl, main, http on the app host", "korvo_window_ctl", "main", &http},
      {"refused: korvo_window_ctl, main, other.test", "korvo_window_ctl", "main", &other},
      {"refused: korvo_window_ctl, korvo-game, app host", "korvo_window_ctl", "korvo-game", &app},
      {"refused: unknown name", "korvo_nope", "main", &app},
  };
  std::printf(
      "check_command_access over the real capability set (%zu keys), median of %d "
      "rounds of %ld calls\n",
      set.allowed.size(), rounds, iterations);
  for (const Case& c : cases) {
    // This untimed call supplies the verdict printed beside the figure.
    auto granted = shell::check_command_access(set, c.key, c.window, c.window, *c.origin);
    double ns = ns_per_call(
        [&] {
          auto r = shell::check_command_access(set, c.key, c.window, c.window, *c.origin);
          keep(r);
        },
        iterations, rounds);
    std::printf("  %-58s %8.1f ns  (%s)\n", c.name, ns, granted ? "granted" : "refused");
  }
  // The time includes joining the query to the address, not just the parse.
  double parse_ns = ns_per_call(
      [&] {
        auto parsed = weburl::Url::parse(page + "?standalone=1");
        keep(parsed);
      },
      iterations, rounds);
  std::printf("  %-58s %8.1f ns\n", "for scale: parsing the caller's address", parse_ns);
  return 0;
}
