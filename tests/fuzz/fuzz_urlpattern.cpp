// libFuzzer target: the URL Pattern compiler and matcher. The first line of
// the input is the pattern, the rest a URL to match against it.
#include <weburl/urlpattern.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view pattern = input.substr(0, nl);
  const std::string_view url =
      nl == std::string_view::npos ? "https://a.example/x?y#z" : input.substr(nl + 1);
  const auto match = [&](const weburl::UrlPattern& p) {
    const bool tested = p.test(url);
    const auto result = p.exec(url);
    // test() and exec() must agree on whether the URL matches. The trap ends the process, which
    // the fuzzer records as a crash.
    if (tested != result.has_value()) __builtin_trap();
  };
  // The same text goes through several ways of compiling. A pattern that is refused is a normal
  // outcome and is skipped.
  if (auto p = weburl::compile_remote_pattern(pattern)) match(*p);
  if (auto p = weburl::UrlPattern::compile(pattern, "https://example.com/base/")) match(*p);
  if (auto p = weburl::UrlPattern::compile(pattern, std::nullopt, {.ignore_case = true})) match(*p);
  weburl::UrlPatternInit init;
  init.hostname = std::string(pattern);
  if (auto p = weburl::UrlPattern::compile(init)) match(*p);
  // Clears the host name, so that the next pattern is limited by its path name alone.
  init = {};
  init.pathname = std::string(pattern);
  if (auto p = weburl::UrlPattern::compile(init)) {
    match(*p);
    // Matches from separate parts as well as from a URL string, with the same rule that both calls
    // agree.
    weburl::UrlPatternInit in;
    in.pathname = std::string(url);
    if (p->test(in) != p->exec(in).has_value()) __builtin_trap();
  }
  return 0;
}
