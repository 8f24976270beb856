// Remote patterns: an origin-style pattern with the capability set's
// defaults.
#include <weburl/urlpattern.h>

namespace weburl {

// Changes the dictionary before it is compiled, since there an unset port would become "*" and an
// empty search or hash would stay empty.
Expected<UrlPattern> compile_remote_pattern(std::string_view text) {
  auto init = parse_constructor_string(text);
  if (!init) return init.error();
  if (!init->protocol) return Failure{"remote pattern without a scheme"};
  if (init->hostname && !init->port) init->port = "";
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  // A bare "/" counts as no path given, so the pattern then accepts any path.
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (!init->username) init->username = "*";
  if (!init->password) init->password = "*";
  return UrlPattern::compile(*init);
}

}  // namespace weburl
