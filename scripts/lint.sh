#!/usr/bin/env bash
# Checks the C/C++ sources: layout with clang-format (.clang-format), then
# clang-tidy (.clang-tidy) over every project source in a build's compilation
# database. Exits non-zero on any formatting difference or tidy warning.
#
#   scripts/lint.sh [build-dir]     (default: build/, configured with CMake)
#
# KORVO_LINT_JOBS sets clang-tidy's parallel jobs (default: nproc).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || {
  echo "lint: no build directory ${1:-$root/build}; configure one with cmake first" >&2
  exit 2
}
jobs=${KORVO_LINT_JOBS:-$(nproc)}
status=0

if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "lint: $build_dir/compile_commands.json is missing (CMAKE_EXPORT_COMPILE_COMMANDS)" >&2
  exit 2
fi

# The project's own sources: tracked and new files, never build trees or
# generated code (both are ignored by git).
cd "$root"
sources=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] && sources+=("$file")
done < <(git ls-files -z --cached --others --exclude-standard \
  -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')

echo "== clang-format (${#sources[@]} files)"
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "lint: files above are not clang-formatted (run clang-format -i on them)" >&2
  status=1
fi

echo "== clang-tidy ($build_dir)"
dirs='app|shell|src|weburl|shared-signin|tests|bench'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
tidy_rc=0
run-clang-tidy -p "$build_dir" -j "$jobs" -quiet "^$root/($dirs)/" 2>&1 |
  sed -E 's/\x1b\[[0-9;]*m//g' >"$log" || tidy_rc=$?
# Keep the findings, drop the per-file command lines and the warning counts.
grep -vE '^(clang-tidy|Running clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated\.|Suppressed [0-9]+ warnings|Use -header-filter)' \
  "$log" | sed '/^$/d' || true
if [ "$tidy_rc" -ne 0 ] || grep -qE ': (warning|error):' "$log"; then
  echo "lint: clang-tidy reported findings" >&2
  status=1
fi

[ "$status" -eq 0 ] && echo "lint: clean"
exit $status
