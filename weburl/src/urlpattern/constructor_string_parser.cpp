// Constructor string parsing: a pattern written as one string, cut into the
// components of its dictionary form.
#include <weburl/urlpattern.h>

#include "urlpattern/canonicalize.h"
#include "urlpattern/component.h"
#include "urlpattern/tokenizer.h"

namespace weburl {

using namespace detail;

namespace {

// The component being read. `kInit` means no protocol has been found yet, and `kAuthority` scans
// ahead to learn whether credentials come before the hostname; neither stores text of its own.
enum class CsState {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone
};

// A state machine over the tokens of the pattern, writing the raw text between delimiters into a
// `UrlPatternInit`. When a later token decides how earlier ones should be read, it rewinds to the
// component's start and reads them again in another state. Nothing is reset between runs, so an
// object serves for one `parse`, and the input text must outlive it.
class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(input) {}

  bool parse(UrlPatternInit& result) {
    if (!tokenize(input_, Policy::kLenient, tokens_)) return false;
    result_ = &result;
    while (token_index_ < tokens_.size()) {
      // The default step. `rewind` and `change_state` set it to 0, because they have already
      // placed `token_index_` on the token to read next.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::kEnd) {
        // No protocol was found, so the pattern is relative. Its first token picks the component:
        // "#a" is a hash, "?a" a search, and the rest, like "/a", a pathname.
        if (state_ == CsState::kInit) {
          rewind();
          if (is_hash_prefix())
            change_state(CsState::kHash, 1);
          else if (is_search_prefix())
            change_state(CsState::kSearch, 1);
          else
            change_state(CsState::kPathname, 0);
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == CsState::kAuthority) {
          rewind_and_set(CsState::kHostname);
          token_index_ += token_increment_;
          continue;
        }
        // Stores the last component, which has no delimiter after it.
        change_state(CsState::kDone, 0);
        break;
      }
      // Tokens within a group are passed over, so the slash in "{a/b}" doesn't end a component.
      if (group_depth_ > 0) {
        if (is_group_close())
          --group_depth_;
        else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      switch (state_) {
        case CsState::kInit:
          // The colon shows that there is a protocol. The text is read again from the start in
          // `kProtocol`, which stores it on reaching this same colon.
          if (is_protocol_suffix()) rewind_and_set(CsState::kProtocol);
          break;
        case CsState::kProtocol:
          if (is_protocol_suffix()) {
            // Has to run before `change_state`, while the token range still covers the protocol
            // text.
            if (!compute_protocol_matches_special()) return false;
            CsState next = CsState::kPathname;
            int skip = 1;
            if (next_is_authority_slashes()) {
              next = CsState::kAuthority;
              skip = 3;
            } else if (protocol_matches_special_) {
              next = CsState::kAuthority;
            }
            change_state(next, skip);
          }
          break;
        case CsState::kAuthority:
          // Both outcomes rewind: for "user@host" to read "user" as the username, for "host/path"
          // to read "host" as the hostname.
          if (is_identity_terminator())
            rewind_and_set(CsState::kUsername);
          else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
            rewind_and_set(CsState::kHostname);
          break;
        case CsState::kUsername:
          if (is_password_prefix())
            change_state(CsState::kPassword, 1);
          else if (is_identity_terminator())
            change_state(CsState::kHostname, 1);
          break;
        case CsState::kPassword:
          if (is_identity_terminator()) change_state(CsState::kHostname, 1);
          break;
        case CsState::kHostname:
          // Colons within brackets belong to an IPv6 address: "[::1]:8080" gives hostname "[::1]"
          // and port "8080".
          if (is_special_char(token_index_, "["))
            ++ipv6_depth_;
          else if (is_special_char(token_index_, "]"))
            --ipv6_depth_;
          else if (is_special_char(token_index_, ":") && ipv6_depth_ == 0)
            change_state(CsState::kPort, 1);
          else if (is_pathname_start())
            change_state(CsState::kPathname, 0);
          else if (is_search_prefix())
            change_state(CsState::kSearch, 1);
          else if (is_hash_prefix())
            change_state(CsState::kHash, 1);
          break;
        case CsState::kPort:
          if (is_pathname_start())
            change_state(CsState::kPathname, 0);
          else if (is_search_prefix())
            change_state(CsState::kSearch, 1);
          else if (is_hash_prefix())
            change_state(CsState::kHash, 1);
          break;
        case CsState::kPathname:
          if (is_search_prefix())
            change_state(CsState::kSearch, 1);
          else if (is_hash_prefix())
            change_state(CsState::kHash, 1);
          break;
        case CsState::kSearch:
          if (is_hash_prefix()) change_state(CsState::kHash, 1);
          break;
        // Nothing but the end of input closes a hash, so a further "#" stays in its text.
        case CsState::kHash:
        case CsState::kDone:
          break;
      }
      token_index_ += token_increment_;
    }
    // Empty text means the scheme's default port, whereas an unset port would be open to any.
    if (result.hostname && !result.port) result.port = "";
    return true;
  }

 private:
  const Token& safe_token(std::size_t i) const {
    // Reading past the end gives the last token, so the two-token lookahead after a final colon
    // stays in bounds.
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool is_special_char(std::size_t i, std::string_view value) const {
    const Token& t = safe_token(i);
    if (t.value != value) return false;
    // The type matters as well as the text: a "?" that the tokenizer made a modifier isn't a plain
    // character and is judged in `is_search_prefix`.
    return t.type == TokenType::kChar || t.type == TokenType::kEscapedChar ||
           t.type == TokenType::kInvalidChar;
  }
  bool is_protocol_suffix() const { return is_special_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_special_char(token_index_ + 1, "/") && is_special_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_special_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_special_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_special_char(token_index_, "/"); }
  bool is_hash_prefix() const { return is_special_char(token_index_, "#"); }
  bool is_search_prefix() const {
    if (is_special_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const TokenType prev = safe_token(token_index_ - 1).type;
    // After a name, expression, group or asterisk, "?" makes that item optional. So "/:id?" is all
    // pathname, while in "/a?b" the search starts at "?".
    return !(prev == TokenType::kName || prev == TokenType::kRegexp || prev == TokenType::kClose ||
             prev == TokenType::kAsterisk);
  }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::kOpen; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::kClose; }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set(CsState s) {
    rewind();
    state_ = s;
  }
  std::string component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    // The current token is the delimiter, so its text is left out. If it directly follows the
    // start, the component is empty text rather than unset.
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end - start));
  }
  std::optional<std::string>* field(CsState s) {
    switch (s) {
      case CsState::kProtocol:
        return &result_->protocol;
      case CsState::kUsername:
        return &result_->username;
      case CsState::kPassword:
        return &result_->password;
      case CsState::kHostname:
        return &result_->hostname;
      case CsState::kPort:
        return &result_->port;
      case CsState::kPathname:
        return &result_->pathname;
      case CsState::kSearch:
        return &result_->search;
      case CsState::kHash:
        return &result_->hash;
      default:
        return nullptr;
    }
  }
  void change_state(CsState next, int skip) {
    // Must come first: it needs the old state, the old start and the index still on the delimiter.
    if (auto* f = field(state_)) *f = component_string();
    if (state_ != CsState::kInit && next != CsState::kDone) {
      const bool before_host = state_ == CsState::kProtocol || state_ == CsState::kAuthority ||
                               state_ == CsState::kUsername || state_ == CsState::kPassword;
      const bool before_path =
          before_host || state_ == CsState::kHostname || state_ == CsState::kPort;
      if (before_host &&
          (next == CsState::kPort || next == CsState::kPathname || next == CsState::kSearch ||
           next == CsState::kHash) &&
          !result_->hostname)
        result_->hostname = "";
      // A special URL has at least "/" as its path; with other schemes the path may be empty.
      if (before_path && (next == CsState::kSearch || next == CsState::kHash) && !result_->pathname)
        result_->pathname = protocol_matches_special_ ? "/" : "";
      if ((before_path || state_ == CsState::kPathname) && next == CsState::kHash &&
          !result_->search)
        result_->search = "";
    }
    state_ = next;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }
  bool compute_protocol_matches_special() {
    // The protocol can itself be a pattern, so it is compiled and tried against the special
    // schemes: "http{s}?" counts as special because it matches "http".
    PatternComponent protocol;
    if (!PatternCompiler::compile_component(component_string(), canonicalize_protocol,
                                            ComponentOptions{}, protocol))
      return false;
    protocol_matches_special_ = PatternCompiler::matches_special_scheme(protocol);
    return true;
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit* result_ = nullptr;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  int group_depth_ = 0;
  int ipv6_depth_ = 0;
  bool protocol_matches_special_ = false;
  CsState state_ = CsState::kInit;
};

}  // namespace

Expected<UrlPatternInit> parse_constructor_string(std::string_view input) {
  UrlPatternInit init;
  ConstructorStringParser parser(input);
  // Covers both ways to fail: the input can't be tokenized, or its protocol doesn't compile. The
  // other components are handed on uncompiled, so errors in them don't show here.
  if (!parser.parse(init)) return Failure{"invalid pattern"};
  return init;
}

}  // namespace weburl
