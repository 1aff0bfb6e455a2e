#!/bin/sh
# A run with --home HOME keeps the application's own files under HOME alone while $HOME names
# another folder, which stays empty. The process's runtime folder and the session's cache folder
# lie in a third folder, where Qt keeps no folder of its own named after the application: its
# compiled QML goes to the application's own cache folder. A second run on an ordinary home
# finds the cache folder an older version left there (.cache/Sorvanto, beside .cache/sorvanto)
# and removes it.
#   home-option.sh APP WORK
set -eu
app=$1
work=$2
rm -rf -- "$work"
mkdir -p -- "$work/home" "$work/session" "$work/process/.cache" "$work/process/.run"
chmod 700 "$work/process/.run"
if ! env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
  HOME="$work/session" XDG_CACHE_HOME="$work/process/.cache" XDG_RUNTIME_DIR="$work/process/.run" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/process/no-bus" LIBGL_ALWAYS_SOFTWARE=1 \
  "$app" -platform xcb --home "$work/home" --report-startup "$work/report" >"$work/log" 2>&1; then
  echo "home-option: the application failed:" >&2
  cat "$work/log" >&2
  exit 1
fi
test -s "$work/report" || { echo "home-option: no start-up report" >&2; exit 1; }
written=$(find "$work/session" -mindepth 1)
if [ -n "$written" ]; then
  echo "home-option: written under \$HOME instead of --home:" >&2
  printf '%s\n' "$written" >&2
  exit 1
fi
# The activity record the start writes is the home's.
test -f "$work/home/.local/share/sorvanto/activity.json" || {
  echo "home-option: nothing of the application's under --home:" >&2
  find "$work/home" >&2
  exit 1
}
if [ -e "$work/process/.cache/Sorvanto" ]; then
  echo "home-option: a second cache folder was made:" >&2
  find "$work/process/.cache/Sorvanto" >&2
  exit 1
fi

# An ordinary home: no --home, no $XDG_CACHE_HOME, and the folder an older version left.
mkdir -p -- "$work/plain/.cache/Sorvanto/qmlcache"
printf 'old' >"$work/plain/.cache/Sorvanto/qmlcache/0123.qmlc"
if ! env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME \
  HOME="$work/plain" XDG_RUNTIME_DIR="$work/process/.run" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/process/no-bus" LIBGL_ALWAYS_SOFTWARE=1 \
  "$app" -platform xcb --report-startup "$work/plain-report" >"$work/plain-log" 2>&1; then
  echo "home-option: the application failed on an ordinary home:" >&2
  cat "$work/plain-log" >&2
  exit 1
fi
if [ -e "$work/plain/.cache/Sorvanto" ] || [ ! -d "$work/plain/.cache/sorvanto" ]; then
  echo "home-option: the caches are not in one folder, .cache/sorvanto:" >&2
  find "$work/plain/.cache" -maxdepth 2 >&2
  exit 1
fi
