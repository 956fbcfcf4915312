#!/usr/bin/env bash
# Installs what is missing, builds, serves the demo database (Tolvar Ledger) on
# the local SQL Server test server and opens Quorvil on it. Closing Quorvil
# stops the server.
#
#   ./run.sh           keep the demo database of earlier runs (demo/data)
#   ./run.sh --reset   throw it away and start again from demo/sample.sql
#
# Quorvil needs a display: a desktop session, ssh -X, or a virtual one
# (xvfb-run ./run.sh).
set -euo pipefail
cd "$(dirname "$0")"

# The demo server listens on loopback only; these are its fixed demo credentials.
readonly LOGIN=quorvil
readonly PASSWORD=quorvil-demo
readonly DATABASE=QuorvilDemo
readonly PREFERRED_PORT=14330
readonly SAMPLE=demo/sample.sql
readonly DATA=demo/data
readonly APP="$DATA/app"

say() { printf 'run.sh: %s\n' "$*"; }
fail() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

reset=0
for arg in "$@"; do
  case "$arg" in
    --reset) reset=1 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

# Checked first, so that nothing is installed, built or started in vain.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'EOF'
run.sh: there is no display to open Quorvil's window on (neither DISPLAY nor
WAYLAND_DISPLAY is set). Quorvil is a desktop program. Either:
  - run it in a desktop session (a terminal on the machine's own desktop);
  - log in with X forwarding, e.g. "ssh -X user@host", and run ./run.sh there;
  - or use a virtual display, e.g. "xvfb-run -a -s '-screen 0 1400x900x24' ./run.sh"
    (xvfb-run comes with the package xvfb, which ./scripts/install-deps.sh
    installs; the window is then invisible, x11vnc would show it).
EOF
  exit 1
fi
# Wayland without X: Qt would otherwise try X first and find none.
if [ -z "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=wayland
fi

./scripts/install-deps.sh

build=${QUORVIL_BUILD_DIR:-build}
jobs=${QUORVIL_JOBS:-$(nproc 2>/dev/null || echo 2)}
# The preset "default", as ./test.sh's, so that the two share build/ without
# undoing each other's options; only the two programs the demo runs are built.
./scripts/configure.sh default "$build"
cmake --build "$build" -j "$jobs" --target quorvil-testserver Quorvil

server="$build/testserver/quorvil-testserver"
# The build writes where it put the program (packaging/CMakeLists.txt).
quorvil=$(cat "$build/quorvil-program-path.txt" 2>/dev/null || echo "$build/src/app/Quorvil")
[ -x "$server" ] || fail "$server was not built"
[ -x "$quorvil" ] || fail "$quorvil was not built"

# One run at a time: two servers on the same database files would spoil them.
mkdir -p "$DATA"
exec 9<"$DATA"
if ! flock -n 9; then
  fail "another ./run.sh is using $DATA; close its Quorvil window first"
fi

marker="$DATA/.loaded"
if [ "$reset" -eq 1 ]; then
  say "--reset: starting again from $SAMPLE"
  find "$DATA" -mindepth 1 -delete
fi
sample_sum=$(sha256sum "$SAMPLE" | cut -d' ' -f1)
init=()
if [ ! -f "$marker" ]; then
  # First run, or a half-made database from an interrupted one: made afresh.
  find "$DATA" -mindepth 1 -delete
  init=(--init "$DATABASE=$SAMPLE")
elif [ "$(cat "$marker")" != "$sample_sum" ]; then
  say "note: $SAMPLE has changed since the demo database was made; ./run.sh --reset loads the new one"
fi

log="$DATA/server.log"
server_pid=
quorvil_pid=
stop_all() {
  if [ -n "$quorvil_pid" ] && kill -0 "$quorvil_pid" 2>/dev/null; then
    kill -TERM "$quorvil_pid" 2>/dev/null || true
    wait "$quorvil_pid" 2>/dev/null || true
  fi
  quorvil_pid=
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    echo "Stopping the test server..."
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=
}
trap stop_all EXIT
trap 'echo; exit 130' INT
trap 'exit 143' TERM HUP

# Starts the server on port $1; true once it listens. The database is made by
# --init before the server binds its port, so a port in use leaves a loaded
# database behind: the caller starts afresh before trying another port.
start_server() {
  : >"$log"
  # The server keeps the lock on $DATA (descriptor 9) for as long as it runs.
  "$server" --port "$1" --data "$DATA" --login "$LOGIN:$PASSWORD" --database "$DATABASE" "${init[@]}" \
    >>"$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 600); do
    if grep -q 'listening on 127.0.0.1:' "$log"; then
      return 0
    fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      wait "$server_pid" 2>/dev/null || true
      server_pid=
      return 1
    fi
    sleep 0.1
  done
  echo "run.sh: the test server did not listen within a minute" >>"$log"
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  return 1
}

if [ ${#init[@]} -gt 0 ]; then
  say "loading the demo database from $SAMPLE"
fi
if ! start_server "$PREFERRED_PORT"; then
  if grep -q 'cannot listen on' "$log"; then
    # The fixed port keeps the settings file the same from run to run; when
    # something else holds it, any free port will do.
    say "port $PREFERRED_PORT is in use; taking a free one"
    if [ ${#init[@]} -gt 0 ]; then
      find "$DATA" -mindepth 1 ! -name server.log -delete
    fi
    start_server 0 || true
  fi
  if [ -z "$server_pid" ]; then
    echo "run.sh: the test server did not start; its output ($log):" >&2
    sed 's/^/  /' "$log" >&2
    exit 1
  fi
fi
echo "$sample_sum" >"$marker"
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)

# Quorvil reads its settings from QuorvilProperties.ini beside its executable,
# so the demo gets a copy of the program with the settings for this server.
# Copied, not linked: a link would make the program look beside the original.
mkdir -p "$APP"
if ! cmp -s "$quorvil" "$APP/Quorvil"; then
  cp "$quorvil" "$APP/Quorvil.new"
  mv -f "$APP/Quorvil.new" "$APP/Quorvil"
fi
settings="$APP/QuorvilProperties.ini"
( umask 077
  cat >"$settings.new" <<EOF
[Quorvil]
Server=127.0.0.1,$port
User=$LOGIN
Password=$PASSWORD

[Database]
Database=$DATABASE
EOF
)
mv -f "$settings.new" "$settings"

cat <<EOF

The demo database is served by the SQL Server test server:

  Server    127.0.0.1,$port
  Login     $LOGIN
  Password  $PASSWORD
  Database  $DATABASE

Quorvil:       $APP/Quorvil (settings: $settings)
Server log:    $log
Edits are kept in $DATA; "./run.sh --reset" starts afresh.
Close Quorvil's window (or press Ctrl-C here) to stop.

EOF

"$APP/Quorvil" 9<&- &
quorvil_pid=$!
status=0
wait "$quorvil_pid" || status=$?
quorvil_pid=
if [ -n "$server_pid" ] && ! kill -0 "$server_pid" 2>/dev/null; then
  echo "run.sh: the test server ended while Quorvil ran; see $log" >&2
fi
stop_all
if [ "$status" -ne 0 ]; then
  echo "run.sh: Quorvil ended with status $status" >&2
  exit "$status"
fi
echo "Quorvil has closed; the test server has stopped."
