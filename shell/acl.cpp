#include "shell/acl.h"

namespace shell {

namespace {

// Matches `c` against the class at pattern[i] (just past "["), and advances i
// past its "]"; `ok` is false when the class is not closed.
bool class_matches(std::string_view pattern, size_t& i, char c, bool& ok) {
  size_t j = i;
  bool negate = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
  if (negate) ++j;
  bool found = false;
  bool first = true;
  while (j < pattern.size() && (first || pattern[j] != ']')) {
    first = false;
    char lo = pattern[j];
    if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
      char hi = pattern[j + 2];
      if (lo <= c && c <= hi) found = true;
      j += 3;
    } else {
      if (lo == c) found = true;
      ++j;
    }
  }
  if (j >= pattern.size()) {
    ok = false;
    return false;
  }
  ok = true;
  i = j + 1;
  return found != negate;
}

bool glob_match(std::string_view p, std::string_view s) {
  size_t pi = 0;
  size_t si = 0;
  size_t star_p = std::string_view::npos;
  size_t star_s = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = ++pi;
      star_s = si;
      continue;
    }
    if (pi < p.size()) {
      bool step = false;
      size_t next = pi + 1;
      if (p[pi] == '?') {
        step = true;
      } else if (p[pi] == '[') {
        size_t k = pi + 1;
        bool ok = false;
        bool hit = class_matches(p, k, s[si], ok);
        step = ok && hit;  // compile() rejects unclosed classes
        next = k;
      } else {
        step = p[pi] == s[si];
      }
      if (step) {
        pi = next;
        ++si;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool context_matches(const AccessContext& context, const CallOrigin& origin) {
  if (std::holds_alternative<LocalContext>(context)) {
    return std::holds_alternative<CallOrigin::Local>(origin.kind);
  }
  const auto* remote = std::get_if<CallOrigin::Remote>(&origin.kind);
  return remote != nullptr && std::get<RemotePattern>(context).pattern.test(remote->url);
}

bool any_glob(const std::vector<Glob>& globs, std::string_view label) {
  for (const Glob& g : globs) {
    if (g.matches(label)) return true;
  }
  return false;
}

bool entry_grants(const AccessEntry& entry, std::string_view window_label,
                  std::string_view webview_label, const CallOrigin& origin) {
  if (!context_matches(entry.context, origin)) return false;
  return any_glob(entry.webviews, webview_label) || any_glob(entry.windows, window_label);
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    size_t k = i + 1;
    bool ok = false;
    class_matches(pattern, k, '\0', ok);
    if (!ok)
      return Error{"unclosed character class in label pattern `" + std::string(pattern) + "`"};
    i = k - 1;
  }
  Glob g;
  g.source_ = pattern;
  return g;
}

bool Glob::matches(std::string_view label) const { return glob_match(source_, label); }

std::optional<std::vector<const AccessEntry*>> check_command_access(const CapabilitySet& set,
                                                                    std::string_view key,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const CallOrigin& origin) {
  if (auto denied = set.denied.find(key); denied != set.denied.end()) {
    for (const AccessEntry& entry : denied->second) {
      if (entry_grants(entry, window_label, webview_label, origin)) return std::nullopt;
    }
  }
  auto allowed = set.allowed.find(key);
  if (allowed == set.allowed.end()) return std::nullopt;
  std::vector<const AccessEntry*> granting;
  for (const AccessEntry& entry : allowed->second) {
    if (entry_grants(entry, window_label, webview_label, origin)) granting.push_back(&entry);
  }
  if (granting.empty()) return std::nullopt;
  return granting;
}

}  // namespace shell
