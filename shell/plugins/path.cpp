// The path plugin: string operations on POSIX paths, and the user's folders.
#include "shell/plugins/path.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "shell/plugins/common.h"

namespace shell::plugins {

namespace paths {

namespace {

// The segments of `path` with "." and empty ones dropped and ".." applied;
// a ".." that climbs above the start is kept unless `absolute`.
std::string fold(std::string_view path, bool absolute) {
  // A stack of views into `path`, so nothing is copied until the segments are joined below.
  std::vector<std::string_view> out;
  size_t i = 0;
  // The bound includes i == size, where find gives npos and the segment is empty, so "a/" yields
  // "a" and an empty segment that is skipped. Stepping to end + 1 then passes size and ends the
  // loop.
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a real segment can be cancelled. For a relative path "a/../../b" pops "a", keeps the
      // second ".." and gives "../b"; "../.." keeps both. With `absolute` the surplus ".." is
      // dropped, since nothing lies above the root.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string text;
  for (std::string_view part : out) {
    if (!text.empty()) text += '/';
    text += part;
  }
  // The text never starts with "/", even for an absolute path, so callers put the root back
  // themselves. It is empty when every segment cancelled out.
  return text;
}

// Stops at one character, so "/" and "//" both end as "/" and the root is not lost.
std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The result is a view into the argument, so it lives only as long as that text. "/a/b/" gives
// "b", and the root gives an empty view.
std::string_view last_component(std::string_view path) {
  path = strip_trailing_slashes(path);
  if (path == "/") return {};
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The empty check comes first because front() on an empty view is undefined.
bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = is_absolute(path);
  std::string text = fold(path, absolute);
  // A relative path such as "a/.." folds to nothing and becomes "."; an absolute one stays empty
  // here and gets its "/" in the return.
  if (text.empty() && !absolute) text = ".";
  // The empty check keeps the root as "/" instead of "//". "/a//" gives "/a/", and "a/../" gives
  // "./".
  if (!text.empty() && path.back() == '/') text += '/';
  return absolute ? "/" + text : text;
}

// An absolute part does not restart the path as it does in resolve: {"a", "/b"} becomes "a//b" and
// then "a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "." : normalize(joined);
}

// Walks from the last part to the first and stops once the text is absolute, so earlier parts have
// no effect: {"/a", "/c", "d"} builds "d", then "/c/d", and never reads "/a".
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(path); ++it) {
    if (it->empty()) continue;
    if (path.empty()) {
      path = *it;
    } else {
      // Both inserts go to the front, so the slash must go in before the part that precedes it.
      path.insert(0, 1, '/');
      path.insert(0, *it);
    }
  }
  // With no usable parts this is `cwd` plus "/", and fold drops the empty end, leaving `cwd`
  // itself.
  if (!is_absolute(path)) path = std::string(cwd) + "/" + path;
  return "/" + fold(path, true);
}

// "/a/b/" gives "/a", and "a" or an empty path gives ".".
std::string dirname(std::string_view path) {
  path = strip_trailing_slashes(path);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // A slash at index 0 is the root and must be kept, so "/a" gives "/". The second strip handles
  // doubled slashes: "a//b" cuts to "a/" and then "a".
  return std::string(strip_trailing_slashes(path.substr(0, slash == 0 ? 1 : slash)));
}

std::string extname(std::string_view path) {
  std::string_view base = last_component(path);
  size_t dot = base.rfind('.');
  // A dot at index 0 marks a hidden file, so ".profile" has no extension, while "a.tar.gz" gives
  // ".gz". ".." needs its own test because its last dot is at index 1.
  if (dot == std::string_view::npos || dot == 0 || base == "..") return {};
  return std::string(base.substr(dot));
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view base = last_component(path);
  // The size must be strictly greater, so a file named just ".txt" keeps its name when `ext` is
  // ".txt".
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) {
    base.remove_suffix(ext.size());
  }
  return std::string(base);
}

std::optional<std::string> base_directory(std::string_view name, std::string_view identifier) {
  // Turns a null or empty C string into "no directory"; building a std::string from null would be
  // undefined.
  auto text = [](const char* dir) -> std::optional<std::string> {
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    return std::string(dir);
  };
  auto special = [&](GUserDirectory dir) { return text(g_get_user_special_dir(dir)); };
  // Keeps the empty result when the base folder is missing, so an App* name never becomes a path
  // made of the identifier alone.
  auto app = [&](const char* dir) -> std::optional<std::string> {
    auto base = text(dir);
    if (!base) return base;
    return join({*base, std::string(identifier)});
  };
  if (name == "Home") return text(g_get_home_dir());
  if (name == "Cache") return text(g_get_user_cache_dir());
  if (name == "Config") return text(g_get_user_config_dir());
  // Both names give the same folder, as do "AppData" and "AppLocalData" below.
  if (name == "Data" || name == "LocalData") return text(g_get_user_data_dir());
  if (name == "Document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "Download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "Picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "Audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "Video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "Desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "Public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "Template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "Runtime") return text(std::getenv("XDG_RUNTIME_DIR"));  // no stand-in for it
  if (name == "Temp") return text(g_get_tmp_dir());
  if (name == "AppConfig") return app(g_get_user_config_dir());
  if (name == "AppData" || name == "AppLocalData") return app(g_get_user_data_dir());
  if (name == "AppCache") return app(g_get_user_cache_dir());
  if (name == "AppLog") {
    auto data = app(g_get_user_data_dir());
    if (data) *data += "/logs";
    return data;
  }
  return std::nullopt;
}

}  // namespace paths

namespace {

// One element that is not a string fails the whole call. An empty array is accepted, and then join
// answers "." and resolve the current directory.
Result<std::vector<std::string>> arg_paths(const InvokeCall& call) {
  const Json* v = arg_value(call, "paths");
  if (v == nullptr) return arg_error(call, "paths", "missing required key");
  if (!v->is_array()) return arg_error(call, "paths", "expected an array of strings");
  std::vector<std::string> out;
  for (const Json& p : *v) {
    if (!p.is_string()) return arg_error(call, "paths", "expected an array of strings");
    out.push_back(p.get<std::string>());
  }
  return out;
}

// A command of one "path" argument answering `fn(path)`.
template <class F>
Command on_path(F fn) {
  // `fn` is captured by copy because the command is kept in the table after on_path has returned.
  return [fn](InvokeCall& call) -> Result<Json> {
    auto path = arg_text(call, "path");
    if (!path) return path.error();
    // The JSON type follows what `fn` returns: text for most commands, a boolean for is_absolute.
    return Json(fn(*path));
  };
}

}  // namespace

Plugin path_plugin() {
  Commands commands;
  commands["resolve_directory"] = [](InvokeCall& call) -> Result<Json> {
    auto name = arg_text(call, "directory");
    if (!name) return name.error();
    auto dir = paths::base_directory(*name, core_of(call).context.config.identifier);
    // An unknown name and a known directory the user lacks both end in this error.
    if (!dir) return Error{"unknown path: " + *name};
    return Json(*dir);
  };
  commands["resolve"] = [](InvokeCall& call) -> Result<Json> {
    auto parts = arg_paths(call);
    if (!parts) return parts.error();
    // The error_code overload reports failure without throwing, for instance when the current
    // directory has been deleted.
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) return Error{"the current directory is not known"};
    return Json(paths::resolve(*parts, cwd));
  };
  commands["join"] = [](InvokeCall& call) -> Result<Json> {
    auto parts = arg_paths(call);
    if (!parts) return parts.error();
    return Json(paths::join(*parts));
  };
  commands["normalize"] = on_path([](const std::string& p) { return paths::normalize(p); });
  commands["dirname"] = on_path([](const std::string& p) { return paths::dirname(p); });
  commands["extname"] = on_path([](const std::string& p) { return paths::extname(p); });
  commands["is_absolute"] = on_path([](const std::string& p) { return paths::is_absolute(p); });
  commands["basename"] = [](InvokeCall& call) -> Result<Json> {
    auto path = arg_text(call, "path");
    if (!path) return path.error();
    auto ext = arg_optional_text(call, "ext");
    if (!ext) return ext.error();
    // A missing `ext` becomes "", which makes basename strip nothing.
    return Json(paths::basename(*path, ext->value_or("")));
  };
  return make_plugin("path", std::move(commands));
}

}  // namespace shell::plugins
