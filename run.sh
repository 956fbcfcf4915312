#!/usr/bin/env bash
# Installs what is missing, builds, and serves the demo database on the local
# SQL Server test server until Ctrl-C.
#
#   ./run.sh           keep the demo database of earlier runs (demo/data)
#   ./run.sh --reset   start again from demo/sample.sql
set -euo pipefail
cd "$(dirname "$0")"

# The demo server listens on loopback only; these are its fixed demo credentials.
readonly LOGIN=quorvil
readonly PASSWORD=quorvil-demo
readonly DATABASE=QuorvilDemo
readonly PREFERRED_PORT=14330

reset=0
for arg in "$@"; do
  case "$arg" in
    --reset) reset=1 ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done

./scripts/install-deps.sh

build=${QUORVIL_BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"

server="$build/testserver/quorvil-testserver"
if [ ! -x "$server" ]; then
  echo "run.sh: $server was not built" >&2
  exit 1
fi

data=demo/data
marker="$data/.loaded"
if [ "$reset" -eq 1 ]; then
  rm -rf "$data"
fi
mkdir -p "$data"
init=()
if [ ! -f "$marker" ]; then
  # A half-made database from an interrupted first run is made again.
  find "$data" -mindepth 1 -delete
  init=(--init "$DATABASE=demo/sample.sql")
fi

log="$data/server.log"
pid=
stop_server() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
trap 'stop_server' EXIT
trap 'echo; echo "Stopping the test server..."; stop_server; exit 0' INT TERM

start_server() {
  : >"$log"
  "$server" --port "$1" --data "$data" --login "$LOGIN:$PASSWORD" --database "$DATABASE" "${init[@]}" >>"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do
    if grep -q 'listening on 127.0.0.1:' "$log"; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null || true
      pid=
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# The fixed port keeps the connection settings the same from run to run;
# when something else holds it, any free port will do.
if ! start_server "$PREFERRED_PORT" && ! start_server 0; then
  echo "run.sh: the test server did not start; its output:" >&2
  cat "$log" >&2
  exit 1
fi
touch "$marker"
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)

cat <<EOF

Quorvil demo database is being served by the SQL Server test server.

  Server    127.0.0.1,$port     (host 127.0.0.1, port $port)
  Login     $LOGIN
  Password  $PASSWORD
  Database  $DATABASE

Try it with FreeTDS:  tsql -H 127.0.0.1 -p $port -U $LOGIN -P $PASSWORD -D $DATABASE
Changes are kept in $data; "./run.sh --reset" starts afresh. Server log: $log
Press Ctrl-C to stop.
EOF

# Wait for the server; Ctrl-C lands in the trap above.
status=0
while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; do
  if wait "$pid"; then status=0; else status=$?; fi
done
pid=
if [ "$status" -eq 0 ]; then
  echo "The test server has stopped."
  exit 0
fi
echo "The test server ended unexpectedly (status $status); see $log" >&2
exit 1
