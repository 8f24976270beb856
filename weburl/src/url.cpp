/*
 * Parses a URL string, optionally against a base URL, into one serialized buffer plus offsets that
 * mark where each component begins or ends. Url::parse trims and filters the input, then a
 * single-use UrlParser picks a state from the scheme, and each state writes its component and
 * tail-calls the next: authority, host, path, query, fragment. Because output is only appended in
 * that order, an offset is the buffer size at the moment it is recorded. Relative input first
 * copies a prefix of the base's buffer, so later states extend it as if it had just been parsed. A
 * final step repairs offsets for URLs without a host, and the accessors then slice the buffer by
 * those offsets.
 */
#include <weburl/url.h>

#include "chars.h"
#include "host.h"

namespace weburl {

using namespace detail;

// Matches lowercase names only, so the parser lowercases the scheme before calling this. Switching
// on the length first limits the work to one or two string comparisons.
Url::Scheme classify_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return Url::Scheme::kWs;
      break;
    case 3:
      if (scheme == "wss") return Url::Scheme::kWss;
      if (scheme == "ftp") return Url::Scheme::kFtp;
      break;
    case 4:
      if (scheme == "http") return Url::Scheme::kHttp;
      if (scheme == "file") return Url::Scheme::kFile;
      break;
    case 5:
      if (scheme == "https") return Url::Scheme::kHttps;
      break;
  }
  return Url::Scheme::kOther;
}

int default_port(Url::Scheme scheme) {
  switch (scheme) {
    case Url::Scheme::kHttp:
    case Url::Scheme::kWs:
      return 80;
    case Url::Scheme::kHttps:
    case Url::Scheme::kWss:
      return 443;
    case Url::Scheme::kFtp:
      return 21;
    default:
      // Parsed ports lie in 0 to 65535, so -1 never equals one, and a port on a file or other
      // scheme is always kept.
      return -1;
  }
}

namespace {

bool is_scheme_char(unsigned char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter pair must end the input or be followed by a delimiter: "C|/x" and "C:" qualify, while
// "C:x" is an ordinary segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Matches "%2e" at index i in either case, since OR-ing 0x20 turns 'E' into 'e'. The length test
// comes first and guards the three reads.
bool is_pct_2e(std::string_view s, std::size_t i) {
  return s.size() >= i + 3 && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e';
}

bool is_single_dot(std::string_view s) { return s == "." || (s.size() == 3 && is_pct_2e(s, 0)); }

// A double dot can be written four ways: "..", ".%2e", "%2e." and "%2e%2e". Their lengths are 2,
// 4, 4 and 6, so other sizes are rejected at once.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_pct_2e(s, 1)) || (is_pct_2e(s, 0) && s[3] == '.');
    case 6:
      return is_pct_2e(s, 0) && is_pct_2e(s, 3);
    default:
      return false;
  }
}

// Digits come out lowest first and are copied back in reverse. Ten characters fit the largest
// 32-bit value, and the do-while makes 0 print as "0".
void append_decimal(std::string& out, unsigned v) {
  char buf[10];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (len) out += buf[--len];
}

}  // namespace

// The basic URL parser. It writes the serialization straight into the
// result's buffer and records where each component lies.
class UrlParser {
 public:
  // The input view and the base are borrowed and must outlive the parser. The reserve is only a
  // hint: percent-encoding can outgrow it and reallocate the buffer, so views into the output must
  // be taken after appending.
  UrlParser(std::string_view input, const Url* base) : in_(input), n_(input.size()), base_(base) {
    u_.href_.reserve(n_ + 16);
  }

  // Moves the result out, so a parser object can be run only once.
  Expected<Url> run() {
    if (!start()) return Failure{reason_};
    finish();
    return std::move(u_);
  }

 private:
  // Returns -1 past the end, which differs from every byte value, so callers can look one or two
  // characters ahead without a bounds check.
  int at(std::size_t i) const { return i < n_ ? static_cast<unsigned char>(in_[i]) : -1; }
  bool special() const { return u_.scheme_type_ != Url::Scheme::kOther; }
  // A backslash counts as a slash only for special schemes; elsewhere it is ordinary data.
  bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }
  std::string& out() { return u_.href_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(u_.href_.size()); }
  // Always returns false, so a state can record its reason and stop the chain in one return
  // statement.
  bool fail(const char* reason) {
    reason_ = reason;
    return false;
  }

  // Nothing is written until the ':' is found. Input such as "path/x" therefore falls through to
  // no_scheme with an empty buffer and is read again from index 0.
  bool start() {
    if (n_ > 0 && is_alpha(static_cast<unsigned char>(in_[0]))) {
      std::size_t i = 1;
      while (i < n_ && is_scheme_char(static_cast<unsigned char>(in_[i]))) ++i;
      if (i < n_ && in_[i] == ':') {
        for (std::size_t k = 0; k < i; ++k) out() += to_lower(in_[k]);
        u_.scheme_end_ = static_cast<std::uint32_t>(i);
        u_.scheme_type_ = classify_scheme(std::string_view(out()).substr(0, i));
        out() += ':';
        std::size_t p = i + 1;
        if (u_.scheme_type_ == Url::Scheme::kFile) return file_state(p);
        if (special()) {
          if (base_ && base_->scheme_type_ == u_.scheme_type_) {
            // special relative or authority state
            if (at(p) == '/' && at(p + 1) == '/') return authority_ignore_slashes(p + 2);
            return relative(p);
          }
          // special authority slashes state
          if (at(p) == '/' && at(p + 1) == '/') p += 2;
          return authority_ignore_slashes(p);
        }
        if (at(p) == '/') {
          // path or authority state
          if (at(p + 1) == '/') return authority(p + 2);
          u_.path_start_ = size();
          return path(p + 1);
        }
        return opaque_path(p);
      }
    }
    return no_scheme();
  }

  bool no_scheme() {
    // An opaque path has no segments to resolve against, so such a base accepts only input that
    // starts with '#'.
    if (!base_ || (base_->opaque_path_ && at(0) != '#')) return fail("invalid URL");
    if (base_->opaque_path_) {
      const std::uint32_t keep = base_->fragment_start_ == Url::kNone
                                     ? static_cast<std::uint32_t>(base_->href_.size())
                                     : base_->fragment_start_;
      // Copies the whole base with its offsets, then cuts the old fragment off. The copied
      // fragment offset is cleared because it would point past the cut, and fragment(1) then sets
      // a new one.
      u_ = *base_;
      u_.href_.resize(keep);
      u_.fragment_start_ = Url::kNone;
      return fragment(1);
    }
    // Takes the scheme together with its ':', which leaves the buffer in the same state as if the
    // scheme had been parsed from the input.
    out().assign(base_->href_, 0, base_->scheme_end_ + 1);
    u_.scheme_end_ = base_->scheme_end_;
    u_.scheme_type_ = base_->scheme_type_;
    if (u_.scheme_type_ == Url::Scheme::kFile) return file_state(0);
    return relative(0);
  }

  // Copies the base's "//userinfo@host:port" (or nothing when it has no host).
  void copy_base_authority() {
    // The base's offsets stay valid here because the output already holds the same scheme and ':',
    // so the copied bytes land at the same positions.
    const std::uint32_t from = base_->scheme_end_ + 1;
    out().append(base_->href_, from, base_->authority_end() - from);
    u_.has_host_ = base_->has_host_;
    u_.username_end_ = base_->username_end_;
    u_.host_start_ = base_->host_start_;
    u_.host_end_ = base_->host_end_;
    u_.port_ = base_->port_;
    u_.path_start_ = size();
  }

  void copy_base_path() {
    out().append(base_->href_, base_->path_start_, base_->path_end() - base_->path_start_);
  }

  void copy_base_query() {
    if (base_->query_start_ == Url::kNone) return;
    u_.query_start_ = size();
    out().append(base_->href_, base_->query_start_, base_->query_end() - base_->query_start_);
  }

  bool relative(std::size_t p) {
    if (is_slash(at(p))) {
      // relative slash state
      ++p;
      if (special() && is_slash(at(p))) return authority_ignore_slashes(p + 1);
      if (at(p) == '/') return authority(p + 1);
      copy_base_authority();
      return path(p);
    }
    copy_base_authority();
    copy_base_path();
    if (p >= n_) {
      copy_base_query();
      return true;
    }
    if (in_[p] == '?') return query(p + 1);
    if (in_[p] == '#') {
      copy_base_query();
      return fragment(p + 1);
    }
    // Drops the base's last segment but leaves no trailing slash, because path() writes a '/'
    // before each segment.
    shorten_path();
    return path(p);
  }

  bool authority_ignore_slashes(std::size_t p) {
    while (p < n_ && (in_[p] == '/' || in_[p] == '\\')) ++p;
    return authority(p);
  }

  bool authority(std::size_t p) {
    u_.has_host_ = true;
    out() += "//";
    const std::uint32_t user_start = size();
    std::size_t end = p;
    while (end < n_) {
      const char c = in_[end];
      if (c == '/' || c == '?' || c == '#' || (c == '\\' && special())) break;
      ++end;
    }
    std::size_t host_begin = p;
    // The last '@' separates userinfo from host, so in "a@b@c" the host is c and the earlier '@'
    // belongs to the userinfo.
    const std::size_t at_sign = std::string_view(in_.data() + p, end - p).rfind('@');
    if (at_sign != std::string_view::npos) {
      const std::string_view userinfo = in_.substr(p, at_sign);
      const std::size_t colon = userinfo.find(':');
      append_encoded(out(), userinfo.substr(0, colon), kUserinfoSet);
      u_.username_end_ = size();
      // An empty password loses its colon: "u:@h" becomes "u@h". If the name is empty too, nothing
      // has been written and the '@' is dropped as well, so "@h" becomes "h".
      if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
        out() += ':';
        append_encoded(out(), userinfo.substr(colon + 1), kUserinfoSet);
      }
      if (size() > user_start) out() += '@';
      host_begin = p + at_sign + 1;
      // Userinfo needs a host after it, even for non-special schemes, which otherwise allow an
      // empty one.
      if (host_begin == end) return fail("missing host");
    } else {
      u_.username_end_ = user_start;
    }
    u_.host_start_ = size();
    return host(host_begin, end);
  }

  // host state: [p, end) is the host and an optional ":port".
  bool host(std::size_t p, std::size_t end) {
    std::size_t colon = std::string_view::npos;
    bool brackets = false;
    // Finds the first colon outside brackets, so the colons of "[::1]:81" are skipped up to the
    // one before 81.
    for (std::size_t k = p; k < end; ++k) {
      const char c = in_[k];
      if (c == '[') {
        brackets = true;
      } else if (c == ']') {
        brackets = false;
      } else if (c == ':' && !brackets) {
        colon = k;
        break;
      }
    }
    const std::size_t host_end = colon == std::string_view::npos ? end : colon;
    if (host_end == p && (colon != std::string_view::npos || special()))
      return fail("missing host");
    const char* reason = nullptr;
    if (!parse_host(in_.substr(p, host_end - p), !special(), out(), reason)) return fail(reason);
    u_.host_end_ = size();
    // A colon with no digits after it is accepted and dropped, so "h:" becomes "h".
    if (colon != std::string_view::npos && colon + 1 < end) {
      unsigned value = 0;
      for (std::size_t k = colon + 1; k < end; ++k) {
        const auto c = static_cast<unsigned char>(in_[k]);
        if (!is_digit(c)) return fail("invalid port");
        value = value * 10 + (c - '0');
        // Checking after each digit keeps the value far below unsigned overflow however long the
        // digit run is. Leading zeros are harmless: "0081" gives 81.
        if (value > 65535) return fail("invalid port");
      }
      if (static_cast<int>(value) != default_port(u_.scheme_type_)) {
        u_.port_ = static_cast<std::int32_t>(value);
        out() += ':';
        append_decimal(out(), value);
      }
    }
    u_.path_start_ = size();
    return path_start(end);
  }

  bool path_start(std::size_t p) {
    if (special()) {
      if (is_slash(at(p))) ++p;
      return path(p);
    }
    if (p >= n_) return true;
    if (in_[p] == '?') return query(p + 1);
    if (in_[p] == '#') return fragment(p + 1);
    return path(in_[p] == '/' ? p + 1 : p);
  }

  // Removes the last segment with its slash: "/a/b" becomes "/a" and "/a" becomes empty. An empty
  // path is left alone, and a file path that is just a drive, such as "/C:", is kept so that ".."
  // cannot climb above it.
  void shorten_path() {
    const std::string_view path(out().data() + u_.path_start_, size() - u_.path_start_);
    if (u_.scheme_type_ == Url::Scheme::kFile && path.size() == 3 &&
        is_normalized_windows_drive_letter(path.substr(1)))
      return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) out().resize(u_.path_start_ + slash);
  }

  // path state; each segment is written as '/' and its encoded text.
  bool path(std::size_t p) {
    const bool file = u_.scheme_type_ == Url::Scheme::kFile;
    const bool sp = special();
    for (;;) {
      // Remembers where this segment's '/' goes, so a dot segment can be undone by cutting the
      // buffer back to it.
      const std::uint32_t seg = size();
      out() += '/';
      std::size_t q = p;
      while (q < n_) {
        const char c = in_[q];
        if (c == '/' || c == '?' || c == '#' || (c == '\\' && sp)) break;
        ++q;
      }
      append_encoded(out(), in_.substr(p, q - p), kPathSet);
      // Tells whether another segment follows. Backslash needs no scheme test here, because the
      // scan above stops on one only for special schemes.
      const bool slash = q < n_ && (in_[q] == '/' || in_[q] == '\\');
      const std::string_view s(out().data() + seg + 1, size() - seg - 1);
      // The segment has to be judged after it is written and then removed. For "/a/b/../c", the
      // buffer "/a/b/.." is cut to "/a/b", shortened to "/a", and the next round appends "/c".
      if (is_double_dot(s)) {
        out().resize(seg);
        shorten_path();
        // A trailing dot segment still names a directory, so "/a/b/.." ends as "/a/". When a slash
        // follows, the next round writes it, and adding one here would double it.
        if (!slash) out() += '/';
      } else if (is_single_dot(s)) {
        out().resize(seg);
        if (!slash) out() += '/';
      } else if (file && seg == u_.path_start_ && is_windows_drive_letter(s)) {
        // Normalizes a drive written with a bar, so "/C|/x" becomes "/C:/x". This applies to the
        // first segment only; seg is the slash, seg + 1 the letter and seg + 2 the bar.
        out()[seg + 2] = ':';
      }
      if (q >= n_) return true;
      if (in_[q] == '?') return query(q + 1);
      if (in_[q] == '#') return fragment(q + 1);
      p = q + 1;
    }
  }

  // The text after the scheme is kept as one piece: it is not split at slashes and dot segments
  // are not resolved.
  bool opaque_path(std::size_t p) {
    u_.opaque_path_ = true;
    u_.path_start_ = size();
    std::size_t q = p;
    while (q < n_ && in_[q] != '?' && in_[q] != '#') ++q;
    const std::string_view s = in_.substr(p, q - p);
    // A space right before the query or fragment is encoded so that it
    // survives a later removal of them.
    if (!s.empty() && s.back() == ' ' && q < n_) {
      append_encoded(out(), s.substr(0, s.size() - 1), kC0Set);
      out() += "%20";
    } else {
      append_encoded(out(), s, kC0Set);
    }
    if (q >= n_) return true;
    if (in_[q] == '?') return query(q + 1);
    return fragment(q + 1);
  }

  bool query(std::size_t p) {
    u_.query_start_ = size();
    out() += '?';
    // Only '#' ends a query, so further '?' characters stay part of it.
    std::size_t q = in_.find('#', p);
    if (q == std::string_view::npos) q = n_;
    append_encoded(out(), in_.substr(p, q - p), special() ? kSpecialQuerySet : kQuerySet);
    if (q < n_) return fragment(q + 1);
    return true;
  }

  bool fragment(std::size_t p) {
    u_.fragment_start_ = size();
    out() += '#';
    append_encoded(out(), in_.substr(p), kFragmentSet);
    return true;
  }

  // file state; "file:" is written.
  bool file_state(std::size_t p) {
    u_.scheme_type_ = Url::Scheme::kFile;
    const bool file_base = base_ && base_->scheme_type_ == Url::Scheme::kFile;
    // Both slash kinds count here without calling is_slash, as file is a special scheme.
    if (at(p) == '/' || at(p) == '\\') {
      // file slash state
      ++p;
      if (at(p) == '/' || at(p) == '\\') return file_host(p + 1);
      if (file_base) {
        copy_base_authority();
        const std::string_view base_path(base_->href_.data() + base_->path_start_,
                                         base_->path_end() - base_->path_start_);
        if (!starts_with_windows_drive_letter(in_.substr(p)) && base_path.size() >= 3 &&
            is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
            (base_path.size() == 3 || base_path[3] == '/'))
          out().append(base_path.substr(0, 3));
      } else {
        empty_file_host();
      }
      return path(p);
    }
    if (file_base) {
      copy_base_authority();
      copy_base_path();
      if (p >= n_) {
        copy_base_query();
        return true;
      }
      if (in_[p] == '?') return query(p + 1);
      if (in_[p] == '#') {
        copy_base_query();
        return fragment(p + 1);
      }
      // Input that begins with a drive is absolute, so the copied base path is dropped whole;
      // otherwise only its last segment goes.
      if (!starts_with_windows_drive_letter(in_.substr(p)))
        shorten_path();
      else
        out().resize(u_.path_start_);
      return path(p);
    }
    empty_file_host();
    return path(p);
  }

  void empty_file_host() {
    u_.has_host_ = true;
    out() += "//";
    u_.username_end_ = u_.host_start_ = u_.host_end_ = size();
    u_.path_start_ = size();
  }

  bool file_host(std::size_t p) {
    std::size_t q = p;
    while (q < n_) {
      const char c = in_[q];
      if (c == '/' || c == '\\' || c == '?' || c == '#') break;
      ++q;
    }
    const std::string_view buffer = in_.substr(p, q - p);
    empty_file_host();
    if (is_windows_drive_letter(buffer)) return path(p);
    if (!buffer.empty()) {
      const char* reason = nullptr;
      if (!parse_host(buffer, false, out(), reason)) return fail(reason);
      if (std::string_view(out()).substr(u_.host_start_) == "localhost")
        out().resize(u_.host_start_);
      // empty_file_host set these offsets before the host was written, so they must be moved to
      // its end.
      u_.host_end_ = u_.path_start_ = size();
    }
    return path_start(q);
  }

  // Runs once all components are written. For example "x:/..//p" leaves the path "//p", which is
  // stored as "x:/.//p". The path offset then skips the inserted "/.", so pathname() still returns
  // "//p", and the query and fragment offsets shift by the same two bytes.
  void finish() {
    if (!u_.has_host_ && !u_.opaque_path_ && size() >= u_.path_start_ + 2 &&
        out()[u_.path_start_] == '/' && out()[u_.path_start_ + 1] == '/') {
      // "/." keeps a path that starts with an empty segment from reading as
      // an authority.
      out().insert(u_.path_start_, "/.");
      u_.dot_prefix_ = true;
      u_.path_start_ += 2;
      if (u_.query_start_ != Url::kNone) u_.query_start_ += 2;
      if (u_.fragment_start_ != Url::kNone) u_.fragment_start_ += 2;
    }
    // Without a host these offsets were never set or came from a base, so they are collapsed to
    // the point just after the scheme's ':'.
    if (!u_.has_host_) u_.username_end_ = u_.host_start_ = u_.host_end_ = u_.scheme_end_ + 1;
  }

  std::string_view in_;
  std::size_t n_;
  const Url* base_;
  Url u_;
  const char* reason_ = "invalid URL";
};

// Strips leading and trailing control characters and spaces, then tabs and newlines anywhere. The
// casts matter where char is signed: bytes of 0x80 and up would otherwise compare as negative and
// be trimmed.
Expected<Url> Url::parse(std::string_view input, const Url* base) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  input = input.substr(b, e - b);
  // Filled only if a tab or newline is found, so ordinary input is not copied. It must stay alive
  // until run() returns because input may then view it; the resulting Url owns its own buffer.
  std::string cleaned;
  for (char c : input) {
    if (c == '\t' || c == '\n' || c == '\r') {
      cleaned.reserve(input.size());
      for (char d : input)
        if (d != '\t' && d != '\n' && d != '\r') cleaned += d;
      input = cleaned;
      break;
    }
  }
  return UrlParser(input, base).run();
}

// The path ends at whichever component follows it: the query, else the fragment, else the end of
// the buffer.
std::uint32_t Url::path_end() const {
  if (query_start_ != kNone) return query_start_;
  if (fragment_start_ != kNone) return fragment_start_;
  return static_cast<std::uint32_t>(href_.size());
}

std::uint32_t Url::query_end() const {
  return fragment_start_ != kNone ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
}

std::string_view Url::username() const {
  if (!has_host_) return {};
  // scheme_end_ is the index of ':', so adding 3 skips "://".
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - scheme_end_ - 3);
}

std::string_view Url::password() const {
  if (!has_host_ || host_start_ <= username_end_ + 1) return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - username_end_ - 2);
}

std::string_view Url::hostname() const {
  if (!has_host_) return {};
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

// Includes ":port" when one was kept, unlike hostname().
std::string_view Url::host() const {
  if (!has_host_) return {};
  return std::string_view(href_).substr(host_start_, authority_end() - host_start_);
}

std::string_view Url::port() const {
  if (port_ < 0) return {};
  return std::string_view(href_).substr(host_end_ + 1, authority_end() - host_end_ - 1);
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_start_, path_end() - path_start_);
}

// A lone "?" yields an empty result, although the buffer still contains it. hash() treats a lone
// "#" the same way.
std::string_view Url::search() const {
  if (query_start_ == kNone || query_end() - query_start_ <= 1) return {};
  return std::string_view(href_).substr(query_start_, query_end() - query_start_);
}

std::string_view Url::hash() const {
  if (fragment_start_ == kNone || href_.size() - fragment_start_ <= 1) return {};
  return std::string_view(href_).substr(fragment_start_);
}

std::string_view Url::href_without_fragment() const {
  return std::string_view(href_).substr(0,
                                        fragment_start_ == kNone ? href_.size() : fragment_start_);
}

std::string Url::origin() const {
  switch (scheme_type_) {
    case Scheme::kHttp:
    case Scheme::kHttps:
    case Scheme::kWs:
    case Scheme::kWss:
    case Scheme::kFtp: {
      std::string o(protocol());
      o += "//";
      o += host();
      return o;
    }
    case Scheme::kFile:
      return "null";
    case Scheme::kOther:
      break;
  }
  if (scheme() == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_type_ == Scheme::kHttp || inner->scheme_type_ == Scheme::kHttps))
      return inner->origin();
  }
  return "null";
}

}  // namespace weburl
