#!/bin/sh
# Runs a command against a private Secret Service: a session bus of its own
# (dbus-run-session) with an unlocked gnome-keyring on it, and a private HOME
# and XDG_RUNTIME_DIR. With --no-bus the command gets no session bus at all;
# with --bogus-bus its bus address points at nothing.
#
#   with-keyring.sh [--no-bus | --bogus-bus] [--] CMD ARGS...
set -eu
mode=keyring
case "${1:-}" in
  --no-bus | --bogus-bus) mode=${1#--}; shift ;;
esac
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 [--no-bus|--bogus-bus] [--] CMD ARGS..." >&2; exit 64; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/signin-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# No display: nothing may autolaunch a bus or show a prompt.
unset DISPLAY WAYLAND_DISPLAY

status=0
case $mode in
  no-bus)
    unset DBUS_SESSION_BUS_ADDRESS
    "$@" || status=$?
    ;;
  bogus-bus)
    DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/run/no-such-bus" "$@" || status=$?
    ;;
  keyring)
    dbus-run-session -- sh -c '
      eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
      exec "$@"' with-keyring "$@" || status=$?
    ;;
esac
exit "$status"
