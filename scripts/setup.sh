#!/usr/bin/env bash
# Installs every Debian package the build, the run and the tests need, then
# configures and builds. Safe to run again: installed packages are skipped.
#
#   scripts/setup.sh          install and build
#   scripts/setup.sh run ...  install, build and start the shell (arguments pass through)
#   scripts/setup.sh test     install, build and run every test
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KORVO_BUILD_DIR:-$root/build}

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  clang-format clang-tidy libgtest-dev libgmock-dev googletest
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev libidn2-dev libpcre2-dev
  libsqlite3-dev
  # build-time tools
  brotli python3
  # run and test
  xvfb openbox xdotool wmctrl x11-utils imagemagick dbus dbus-x11
  gnome-keyring libsecret-tools speech-dispatcher speech-dispatcher-espeak-ng
  espeak-ng pulseaudio iproute2 util-linux openssl ca-certificates python3-pytest procps
  nodejs
)

install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # nodejs may come from elsewhere on the machine; only its command matters.
  if command -v node >/dev/null 2>&1; then
    local kept=()
    for p in "${missing[@]}"; do [ "$p" = nodejs ] || kept+=("$p"); done
    missing=("${kept[@]}")
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# Update installers must be signed by the key whose public half is built in.
# A release build is given it in KORVO_UPDATE_PUBLIC_KEY; otherwise a key of
# this build's own is made, whose private half stays in the build folder.
update_key() {
  if [ -n "${KORVO_UPDATE_PUBLIC_KEY:-}" ]; then
    echo "$KORVO_UPDATE_PUBLIC_KEY"
    return
  fi
  local key=$build_dir/update-signing-key.pem
  if [ ! -f "$key" ]; then
    mkdir -p "$build_dir"
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
  fi
  "$root/scripts/sign-installer.sh" --public-key "$key"
}

build() {
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVO_UPDATE_PUBLIC_KEY="$(update_key)"
  cmake --build "$build_dir"
}

install_packages
build

case "${1:-}" in
  run)
    shift
    exec "$build_dir/korvo-construction" "$@"
    ;;
  test)
    shift
    exec "$root/scripts/test.sh" "$@"
    ;;
  "") ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 64
    ;;
esac
