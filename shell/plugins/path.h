// POSIX path texts, worked on as strings; and the user's directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::plugins::paths {

// Folds "//", "." and ".."; keeps a trailing "/"; "" gives ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalised; none gives ".".
std::string join(const std::vector<std::string>& parts);
// The parts resolved right to left into an absolute path, `cwd` if needed;
// no trailing "/" except for the root.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
// The path without its last component; "." when there is none.
std::string dirname(std::string_view path);
// The last component's extension with its dot; "" when it has none.
std::string extname(std::string_view path);
// The last component, without `ext` when it ends with it (and is not just it).
std::string basename(std::string_view path, std::string_view ext = {});
bool is_absolute(std::string_view path);

// The named base directory ("Home", "Cache", ..., "AppLog"); the App* ones
// are the user's folders joined with `identifier`. Empty for an unknown name
// or a directory the user does not have.
std::optional<std::string> base_directory(std::string_view name, std::string_view identifier);

}  // namespace shell::plugins::paths
