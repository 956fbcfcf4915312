#!/bin/sh
# Runs a command in a private D-Bus session with an unlocked gnome-keyring of
# its own, in a throw-away home, so tests meet a real credential store without
# touching the user's. Exit code 77 (skipped) where the tools are missing.
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "with-keyring: dbus-run-session or gnome-keyring-daemon is not installed" >&2
    exit 77
fi
if [ -z "$QUORVIL_KEYRING_SESSION" ]; then
    export QUORVIL_KEYRING_SESSION=1
    exec dbus-run-session -- sh "$0" "$@"
fi
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Unlocking with a password creates the "login" keyring without a prompt.
printf 'quorvil-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
"$@"
