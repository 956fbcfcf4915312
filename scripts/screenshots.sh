#!/usr/bin/env bash
# Makes the README's screenshots from the real program on a virtual display,
# against a fresh copy of the demo database:
#
#   docs/login.png         the administrator login dialog, filled in
#   docs/main-window.png   the main window with the view "Invoices" loaded
#   docs/new-view.png      the new-view dialog
#
# and the same three on screens scaled to 150 % and 200 % (QT_SCALE_FACTOR),
# as login-150.png, main-window-200.png and so on, to check that no caption
# is cut off and that the pictures use their @2x versions there.
#
# It drives Quorvil as a user would (xdotool: clicks and keys) and captures
# each window with ImageMagick's import. A window that does not appear is
# reported and its picture left as it was. Installs xdotool and imagemagick
# when they are missing. Run it again whenever the windows change.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly LOGIN=quorvil
readonly PASSWORD=quorvil-demo
readonly DATABASE=QuorvilDemo
readonly VIEW=Invoices
readonly NEW_VIEW_NAME="Cash Flow"
readonly OUT=docs

./scripts/install-deps.sh
tools=()
command -v xdotool >/dev/null 2>&1 || tools+=(xdotool)
command -v import >/dev/null 2>&1 || tools+=(imagemagick)
if [ ${#tools[@]} -gt 0 ]; then
  echo "screenshots: installing ${tools[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${tools[@]}"
fi

build=${QUORVIL_BUILD_DIR:-build}
jobs=${QUORVIL_JOBS:-$(nproc 2>/dev/null || echo 2)}
./scripts/configure.sh default "$build"
cmake --build "$build" -j "$jobs" --target quorvil-testserver Quorvil
server="$build/testserver/quorvil-testserver"
quorvil=$(cat "$build/quorvil-program-path.txt" 2>/dev/null || echo "$build/src/app/Quorvil")

work=$(mktemp -d)
server_pid=
xvfb_pid=
quorvil_pid=
cleanup() {
  for pid in "$quorvil_pid" "$server_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A fresh demo database in memory, on the demo's usual port (as the README
# shows it) or, when that is taken, on a free one.
start_server() {
  "$server" --port "$1" --login "$LOGIN:$PASSWORD" --database "$DATABASE" --init "$DATABASE=demo/sample.sql" \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do
    grep -q 'listening on' "$work/server.log" && return 0
    kill -0 "$server_pid" 2>/dev/null || { server_pid=; return 1; }
    sleep 0.1
  done
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  return 1
}
if ! start_server 14330 && ! start_server 0; then
  echo "screenshots: the test server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")

# A display of our own, large enough for the main window at 200 %; no window
# manager, so the pictures show the windows' contents without a frame.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 2800x1600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshots: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(tr -d '\n' <"$work/display")"
export DISPLAY
# No session bus: the password goes to the settings file at once instead of
# waiting for a credential store that would prompt on this invisible display.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_ACCESSIBILITY=0

# The window whose title matches $1 (a regular expression), waiting up to $2 seconds.
find_window() {
  local id
  for _ in $(seq 1 $(( ${2:-10} * 10 ))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1 || true)
    if [ -n "$id" ]; then
      sleep 0.5  # let it finish painting
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# Clicks at x, y inside window $1 and gives the program time to react.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }
# Types text into the box at x, y of window $1.
type_into() {
  click "$1" "$2" "$3"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$4"
}
capture() {
  mkdir -p "$OUT"
  import -window "$1" "$OUT/$2"
  echo "screenshots: wrote $OUT/$2"
}
missing=()

# One round at a scale in percent: the login dialog, the main window and the
# new-view dialog, captured as NAME$suffix.png. Positions are those of the
# dialogs' layouts at 100 % (pixels inside the window), scaled.
shoot() {
  local scale=$1 suffix=$2 app="$work/app-$1"
  at() { echo $(( $1 * scale / 100 )); }

  # The program beside no settings file: it asks for the login first.
  mkdir -p "$app"
  cp "$quorvil" "$app/Quorvil"
  QT_SCALE_FACTOR=$(awk "BEGIN { print $scale / 100 }") "$app/Quorvil" >"$work/quorvil.log" 2>&1 &
  quorvil_pid=$!

  if login=$(find_window '^Administrator Login$' 20); then
    xdotool windowfocus --sync "$login" 2>/dev/null || true
    type_into "$login" "$(at 100)" "$(at 34)" "127.0.0.1,$port"
    type_into "$login" "$(at 100)" "$(at 82)" "$LOGIN"
    type_into "$login" "$(at 100)" "$(at 135)" "$PASSWORD"
    type_into "$login" "$(at 100)" "$(at 178)" "$DATABASE"
    sleep 0.3
    capture "$login" "login$suffix.png"
    click "$login" "$(at 82)" "$(at 218)"  # Log In
  else
    echo "screenshots: the login dialog did not appear; Quorvil's output:" >&2
    cat "$work/quorvil.log" >&2
    exit 1
  fi

  if main=$(find_window '^Quorvil v' 30); then
    xdotool windowfocus --sync "$main" 2>/dev/null || true
    click "$main" "$(at 45)" "$(at 326)"  # the page "Grid Columns" to the front
    # The view selector: type the view's name and take it with Enter.
    type_into "$main" "$(at 200)" "$(at 31)" "$VIEW"
    xdotool key Return
    sleep 1.5
    capture "$main" "main-window$suffix.png"

    click "$main" "$(at 505)" "$(at 31)"  # "..." beside the view selector
    if dialog=$(find_window '^Add New View$' 5); then
      xdotool windowfocus --sync "$dialog" 2>/dev/null || true
      type_into "$dialog" "$(at 200)" "$(at 31)" "$NEW_VIEW_NAME"
      sleep 0.3
      capture "$dialog" "new-view$suffix.png"
      click "$dialog" "$(at 419)" "$(at 60)"  # Cancel
    else
      missing+=("new-view$suffix.png (the new-view dialog did not open)")
    fi
  else
    missing+=("main-window$suffix.png and new-view$suffix.png (the main window did not appear)")
  fi

  kill -TERM "$quorvil_pid" 2>/dev/null || true
  wait "$quorvil_pid" 2>/dev/null || true
  quorvil_pid=
}

shoot 100 ""
shoot 150 -150
shoot 200 -200

if [ ${#missing[@]} -gt 0 ]; then
  for m in "${missing[@]}"; do echo "screenshots: not made: $m" >&2; done
  exit 1
fi
