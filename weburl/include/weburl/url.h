#pragma once

#include <weburl/expected.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace weburl {

// A parsed URL. The serialized form is kept in one buffer and every
// component is a range of it, so the getters never allocate.
class Url {
 public:
  enum class Scheme : std::uint8_t { kOther, kHttp, kHttps, kWs, kWss, kFtp, kFile };

  // Parses `input` against an optional base URL. Leading and trailing C0
  // controls and spaces, and every tab and line break, are ignored.
  static Expected<Url> parse(std::string_view input, const Url* base = nullptr);

  std::string_view href() const { return href_; }
  std::string origin() const;  // "null" for opaque origins
  std::string_view protocol() const { return std::string_view(href_).substr(0, scheme_end_ + 1); }
  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;      // with ":port" when there is one
  std::string_view hostname() const;  // serialized host, "" when none
  bool has_host() const { return has_host_; }
  std::string_view port() const;             // "" when none or the scheme's default
  int port_number() const { return port_; }  // -1 when none
  std::string_view pathname() const;
  std::string_view search() const;  // "?query", "" when the query is null or empty
  std::string_view hash() const;    // "#fragment", "" when null or empty
  bool has_query() const { return query_start_ != kNone; }
  bool has_fragment() const { return fragment_start_ != kNone; }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return scheme_type_ != Scheme::kOther; }
  Scheme scheme_type() const { return scheme_type_; }
  std::string_view href_without_fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  static constexpr std::uint32_t kNone = UINT32_MAX;
  Url() = default;
  std::uint32_t authority_end() const { return path_start_ - (dot_prefix_ ? 2 : 0); }
  std::uint32_t path_end() const;
  std::uint32_t query_end() const;

  std::string href_;
  std::uint32_t scheme_end_ = 0;    // index of the ':' after the scheme
  std::uint32_t username_end_ = 0;  // end of the user name (after "//")
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;
  std::uint32_t query_start_ = kNone;     // index of '?'
  std::uint32_t fragment_start_ = kNone;  // index of '#'
  std::int32_t port_ = -1;
  Scheme scheme_type_ = Scheme::kOther;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool dot_prefix_ = false;  // "/." written before a path that starts with "//"
};

// The kind of a lowercase scheme name; kOther for one that is not special.
Url::Scheme classify_scheme(std::string_view scheme);

// Default port of a special scheme, -1 for the others and file.
int default_port(Url::Scheme scheme);

}  // namespace weburl
