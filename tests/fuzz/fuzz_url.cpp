// libFuzzer target: the URL parser with and without a base, and the
// serializer's fixed point (parsing an href gives the same href).
#include <weburl/url.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(const weburl::Url& url) {
  const auto again = weburl::Url::parse(url.href());
  if (!again || again->href() != url.href()) __builtin_trap();
  std::size_t sum = url.origin().size();
  for (std::string_view part :
       {url.protocol(), url.username(), url.password(), url.host(), url.hostname(), url.port(),
        url.pathname(), url.search(), url.hash()})
    sum += part.size();
  if (sum > 8 * url.href().size() + 64) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = weburl::Url::parse("https://user:pw@app.example:8080/a/b/c?q=1#f");
  static const auto file_base = weburl::Url::parse("file:///C:/dir/file");
  static const auto opaque_base = weburl::Url::parse("sc:opaque?x");
  if (auto url = weburl::Url::parse(input)) check(*url);
  for (const auto* b : {&*base, &*file_base, &*opaque_base})
    if (auto url = weburl::Url::parse(input, b)) check(*url);
  return 0;
}
