#!/usr/bin/env bash
# scripts/run as a new user meets it: a copy of the scripts in a folder laid out like a fresh
# clone whose build is already there (cmake answers without building), empty data and config
# folders, no session bus, Xvfb for a display. The sign-up is typed with xdotool, the mailed code
# read from what scripts/run prints; the default key derivation; the onboarding window must
# follow; after a restart half-way (on its second step) and an unlock it is back on its welcome
# page with the main window hidden, and the main window follows once it is finished.
#   sign_up_on_display_test.sh SOURCE_DIR APP_PROGRAM STAND_IN_PROGRAM
# Exits 77 (skipped) where Xvfb, xdotool, D-Bus or gnome-keyring is missing.
set -uo pipefail
# WAITS stretches the waits below on a slow machine: KESTRAVA_TEST_TIME_SCALE rounded up.
WAITS=$(awk -v s="${KESTRAVA_TEST_TIME_SCALE:-1}" 'BEGIN { n = int(s); if (n < s) n++; if (n < 1) n = 1; print n }')
src="$1"
app="$2"
service="$3"

for tool in Xvfb xdotool xwininfo dbus-run-session gnome-keyring-daemon gdbus flock import compare; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool missing (scripts/deps installs it)"; exit 77; }
done

home="$(mktemp -d)"
xvfb=""
run=""
finish() {
  [[ -n "$run" ]] && kill -- "-$run" 2>/dev/null
  # The stand-in's watcher stops it once the application is gone.
  local standin
  standin="$(cat "$home/data/com.tormavelink.kestrava/local-service/pid" 2>/dev/null)"
  if [[ -n "$standin" ]]; then
    for _ in $(seq 1 $((50 * WAITS))); do kill -0 "$standin" 2>/dev/null || break; sleep 0.1; done
    kill "$standin" 2>/dev/null
  fi
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  sleep 0.5
  rm -rf "$home"
}
trap finish EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- scripts/run said:" >&2
  cat "$home/out" "$home/err" >&2 2>/dev/null
  exit 1
}

# The clone: the scripts as they are, the two programs where scripts/run's build puts them, and
# a cmake that only records how it was called.
root="$home/clone"
mkdir -p "$root/build/run/apps/desktop" "$root/build/run/tests/service" "$home/bin"
cp -r "$src/scripts" "$root/scripts"
ln -s "$app" "$root/build/run/apps/desktop/kestrava"
ln -s "$service" "$root/build/run/tests/service/kestrava-test-service"
printf '#!/bin/sh\necho "$*" >>"%s/cmake.log"\n' "$home" >"$home/bin/cmake"
chmod +x "$home/bin/cmake"

mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"

# Xvfb picks a free display itself and writes its number once it listens.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$home/display" >"$home/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq $((100 * WAITS))); do [[ -s "$home/display" ]] && break; sleep 0.1; done
[[ -s "$home/display" ]] || { echo "skipped: Xvfb did not start"; exit 77; }
n="$(cat "$home/display")"

# The sanitizers' leak check would count what the display's libraries keep to the end.
start_run() {
  setsid env -u DBUS_SESSION_BUS_ADDRESS -u KESTRAVA_API_URL -u KESTRAVA_APP_DATA_DIR -u WAYLAND_DISPLAY \
    PATH="$home/bin:$PATH" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" DISPLAY=":$n" QT_QPA_PLATFORM=xcb \
    KESTRAVA_KEYRING_PASSWORD="a keyring password" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    "$root/scripts/run" >>"$home/out" 2>>"$home/err" </dev/null &
  run=$!
}
start_run
export DISPLAY=":$n"

# The visible windows named "Kestrava", each as WIDTHxHEIGHT.
sizes() {
  for w in $(xdotool search --onlyvisible --name '^Kestrava$' 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p'
  done | sort | tr '\n' ' '
}
wait_for_sizes() {
  for _ in $(seq 1 $(($2 * WAITS))); do [[ "$(sizes)" == "$1 " ]] && return 0; sleep 0.2; done
  fail "windows $(sizes), not $1"
}
wait_for_sizes 848x672 150
win="$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate "$win"
sleep 0.5

grep -q "no Secret Service answers; starting a private D-Bus session" "$home/err" ||
  fail "scripts/run did not bring its own keyring"
grep -q -- "--preset run" "$home/cmake.log" || fail "scripts/run did not ask for its build"
# One line per step, in order; what D-Bus and the keyring say goes to the log in the data folder.
line_of() { grep -n -m 1 -e "$1" "$home/err" | cut -d: -f1; }
keyring_line="$(line_of '^scripts/run: keyring started$')"
service_line="$(line_of '^stand-in: started at ')"
app_line="$(line_of '^scripts/run: starting Kestrava$')"
[[ -n "$keyring_line" && -n "$service_line" && -n "$app_line" ]] || fail "a step's line is missing"
((keyring_line < service_line && service_line < app_line)) || fail "the steps' lines are out of order"
if grep -E 'dbus-daemon|gnome-keyring-daemon|GNOME_KEYRING|SSH_AUTH_SOCK' "$home/err"; then
  fail "the session's chatter reached the terminal"
fi
[[ -f "$home/data/com.tormavelink.kestrava/session.log" ]] || fail "no session log in the data folder"

email="new.user@example.com"
xdotool type --delay 20 "$email"
xdotool key Return
code=""
for _ in $(seq 1 $((100 * WAITS))); do
  code="$(sed -n "s/^stand-in: code for $email: \([0-9]\{6\}\)\$/\1/p" "$home/err" | tail -1)"
  [[ -n "$code" ]] && break
  sleep 0.2
done
[[ -n "$code" ]] || fail "no code printed for $email"
sleep 0.5
# The sixth digit sends the code by itself; the password page follows.
xdotool type --delay 60 "$code"
sleep 2
password="correct horse battery staple"
xdotool type --delay 20 "$password"
xdotool key Tab
xdotool type --delay 20 "$password"
sleep 0.5
# The acknowledgement box takes clicks only; then the primary button (places in the window).
xdotool mousemove --window "$win" 458 439 click 1
sleep 0.3
xdotool mousemove --window "$win" 610 534 click 1

# The default key derivation takes a few seconds; then the sign-in window gives way to the
# onboarding, which stays pending until it is finished.
wait_for_sizes 600x644 300
data="$home/data/com.tormavelink.kestrava/app"
grep -q '"onboardingPending": *true' "$data/settings.json" || fail "onboarding not pending: $(cat "$data/settings.json")"
# Half-way through: "Get started", then Skip on the import step (both pages lay out the same on
# every computer), which leaves the window on the browser-extension step.
win="$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)"
shot() { import -window "$win" "$home/$1.png" 2>/dev/null; }
# Whether two shots of the window differ in more than a thousand pixels (a page, not a hover).
changed() {
  local n
  n="$(compare -fuzz 10% -metric AE "$home/$1.png" "$home/$2.png" null: 2>&1 | cut -d' ' -f1)"
  [[ ! "$n" =~ ^[0-9]+$ ]] || ((n > 1000))
}
# Shoots the window as $2 until it differs from the shot $1 (at most 10 s).
await_page() {
  for _ in $(seq 1 $((50 * WAITS))); do
    sleep 0.2
    shot "$2"
    changed "$1" "$2" && return 0
  done
  return 1
}
shot welcome
xdotool mousemove --window "$win" 300 506 click 1
await_page welcome import || fail "Get started did not leave the welcome page"
sleep 0.5
shot import
xdotool mousemove --window "$win" 405 532 click 1
await_page import extension || fail "Skip did not leave the import step"
# Quitting half-way: after the next start's unlock the onboarding is back on its welcome page and
# the main window stays hidden.
kill -- "-$run" 2>/dev/null
for _ in $(seq 1 $((100 * WAITS))); do [[ -z "$(sizes)" ]] && break; sleep 0.2; done
[[ -z "$(sizes)" ]] || fail "windows $(sizes) still shown after quitting"
sleep 1
start_run
for _ in $(seq 1 $((150 * WAITS))); do [[ -n "$(sizes)" ]] && break; sleep 0.2; done
[[ -n "$(sizes)" ]] || fail "no window after the restart"
win="$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowactivate "$win"
sleep 1
xdotool type --delay 20 "$password"
xdotool key Return
wait_for_sizes 600x644 300
# Back on the welcome page, not where it was left: "Open my keyring" at its top right finishes
# it, and the main window follows.
win="$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)"
sleep 0.5
shot reopened
changed welcome reopened && fail "the onboarding did not open on its welcome page again"
xdotool mousemove --window "$win" 505 40 click 1
wait_for_sizes 800x540 100
grep -q '"onboardingPending": *false' "$data/settings.json" || fail "onboarding still pending: $(cat "$data/settings.json")"
[[ -s "$data/vault.sqlite" ]] || fail "no vault in the data folder"
grep -q '"sealedSecretKey"' "$data/device.json" || fail "no sealed device secrets: $(cat "$data/device.json")"
if command -v sqlite3 >/dev/null; then
  kdf="$(sqlite3 "$data/vault.sqlite" 'select email, kdf_memory_kib, kdf_iterations, kdf_parallelism from account')"
  [[ "$kdf" == "$email|1048576|2|4" ]] || fail "account row $kdf, not the default key derivation"
fi
echo "ok"
