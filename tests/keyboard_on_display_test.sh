#!/usr/bin/env bash
# A new user with a keyboard and no pointer: on Xvfb, with a private session bus and an unlocked
# gnome-keyring, the application against the service stand-in. Only keys (xdotool) from there:
# the sign-up (Tab to the acknowledgement, Space, Return), the whole onboarding, a CSV imported
# and an encrypted backup exported through the "…" menu (Tab from the search field, Return, the
# arrows), then Quit from the same menu. A window that appears is given the keyboard with
# xdotool windowfocus, as a window manager would; nothing is clicked.
#   keyboard_on_display_test.sh APP_PROGRAM STAND_IN_PROGRAM
# Exits 77 (skipped) where Xvfb, xdotool, D-Bus, gnome-keyring or ImageMagick is missing.
set -uo pipefail
app="$1"
service="$2"

for tool in Xvfb xdotool dbus-run-session gnome-keyring-daemon gdbus import compare sqlite3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool missing (scripts/deps installs it)"; exit 77; }
done
# The whole run inside a session bus of its own, where the keyring answers.
if [[ -z "${KESTRAVA_KEYS_SESSION:-}" ]]; then
  KESTRAVA_KEYS_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
fi

# WAITS stretches the waits below on a slow machine: KESTRAVA_TEST_TIME_SCALE rounded up.
WAITS=$(awk -v s="${KESTRAVA_TEST_TIME_SCALE:-1}" 'BEGIN { n = int(s); if (n < s) n++; if (n < 1) n = 1; print n }')
home="$(mktemp -d)"
xvfb=""
standin=""
apppid=""
finish() {
  [[ -n "$apppid" ]] && kill "$apppid" 2>/dev/null
  [[ -n "$standin" ]] && kill "$standin" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$home"
}
trap finish EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- the application said:" >&2
  tail -n 40 "$home/err" >&2 2>/dev/null
  if [[ -n "${SHOTS:-}" ]]; then cp "$home"/*.png "$SHOTS"/ 2>/dev/null; fi
  exit 1
}

. "$(dirname "$0")/lib/display_home.sh"
display_home_start
standin_start

# Thirteen sites in a browser's export.
csv="$home/passwords.csv"
echo "name,url,username,password,note" >"$csv"
for n in $(seq 1 13); do echo "Site $n,https://site$n.example/,user$n@example.com,Pw-$n-keyboard-only,"; done >>"$csv"

# The sanitizers' leak check would count what the display's libraries keep to the end.
env -u WAYLAND_DISPLAY -u KESTRAVA_APP_DATA_DIR KESTRAVA_API_URL="$url" KESTRAVA_LANG=en QT_QPA_PLATFORM=xcb ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  "$app" >"$home/out" 2>"$home/err" </dev/null &
apppid=$!

# The application's visible windows, one id a line.
windows() { xdotool search --all --onlyvisible --pid "$apppid" --name '.' 2>/dev/null | sort; }
size_of() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: //p'; }
# Waits until the application shows exactly one window of size $1 (at most $2 tenths of a second,
# stretched), and gives it the keyboard; its id in $win.
await_window() {
  win=""
  for _ in $(seq 1 $(($2 * WAITS))); do
    local ids
    ids="$(windows)"
    if [[ $(echo "$ids" | grep -c .) -eq 1 && "$(size_of "$ids")" == "$1" ]]; then
      win="$ids"
      break
    fi
    kill -0 "$apppid" 2>/dev/null || fail "the application ended while waiting for a $1 window"
    sleep 0.1
  done
  [[ -n "$win" ]] || fail "no single $1 window: $(for w in $(windows); do size_of "$w"; done | tr '\n' ' ')"
  give_keys "$win"
}
give_keys() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null
  # Qt takes the focus event on its own turn of the loop: the next key waits for it.
  for _ in $(seq 1 $((20 * WAITS))); do
    [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$1" ]] && break
    sleep 0.05
  done
  sleep 0.3
}
# Waits until a window that was not among $1 (a list of ids) shows; its id in $win.
await_new_window() {
  win=""
  for _ in $(seq 1 $((300 * WAITS))); do
    win="$(comm -13 <(echo "$1") <(windows) | head -n 1)"
    [[ -n "$win" ]] && break
    kill -0 "$apppid" 2>/dev/null || fail "the application ended while waiting for $2"
    sleep 0.1
  done
  [[ -n "$win" ]] || fail "no new window for $2"
  give_keys "$win"
}
# Presses Return until the window $1 goes, a few seconds apart, at most 30 s: a step still at
# work (writing, fetching icons, saving) has no button for it yet; a file dialog's completer may
# take the first.
return_until_gone() {
  for _ in $(seq 1 10); do
    key Return
    for _ in $(seq 1 $((30 * WAITS))); do windows | grep -qx "$1" || return 0; sleep 0.1; done
  done
  fail "Return did not close $2"
}
shot() { import -window "$1" "$home/$2.png" 2>/dev/null; }
# Shoots window $1 as $3 until it differs from the shot $2 in more than a thousand pixels (a
# page, not a caret or a hover), at most 30 s.
await_change() {
  local n
  for _ in $(seq 1 $((150 * WAITS))); do
    sleep 0.2
    shot "$1" "$3" || continue
    n="$(compare -fuzz 10% -metric AE "$home/$2.png" "$home/$3.png" null: 2>&1 | cut -d' ' -f1)"
    [[ ! "$n" =~ ^[0-9]+$ ]] || ((n > 1000)) && return 0
  done
  fail "window $1 did not change after $2"
}
# Waits until window $1 holds still: two shots in a row within a thousand pixels (a caret may
# blink), at most 30 s; a list still filling or a window still coming forward would take keys
# meant for what follows.
await_still() {
  local n
  shot "$1" still-a
  for _ in $(seq 1 $((150 * WAITS))); do
    sleep 0.2
    shot "$1" still-b || continue
    n="$(compare -fuzz 10% -metric AE "$home/still-a.png" "$home/still-b.png" null: 2>&1 | cut -d' ' -f1)"
    [[ "$n" =~ ^[0-9]+$ ]] && ((n <= 1000)) && return 0
    mv "$home/still-b.png" "$home/still-a.png"
  done
  fail "window $1 kept changing"
}
key() { xdotool key --delay 80 "$@"; }

# Sign-up: the e-mail, the mailed code (its sixth digit sends it), the two passwords, Tab to the
# acknowledgement, Space ticks it, and Return presses Create account.
await_window 848x672 $((1500))
email="keys.only@example.com"
shot "$win" email
xdotool type --delay 20 "$email"
key Return
code=""
for _ in $(seq 1 $((100 * WAITS))); do
  code="$(sed -n "s/^stand-in: code for $email: \([0-9]\{6\}\)\$/\1/p" "$home/service.log" | tail -1)"
  [[ -n "$code" ]] && break
  sleep 0.2
done
[[ -n "$code" ]] || fail "no code mailed to $email"
await_change "$win" email code
xdotool type --delay 60 "$code"
await_change "$win" code passwords
password="correct horse battery staple"
xdotool type --delay 20 "$password"
key Tab
xdotool type --delay 20 "$password"
key Tab space
sleep 0.3
shot "$win" ticked
key Return

# The onboarding, with the key derivation's seconds before it. Every page opens with its own
# first thing focused: Return on the welcome page is "Get started", Shift+Tab then Return skips
# the import (its own button chooses a file), Return continues past the browser extension, the
# AutoFill program's page (when the program lies beside the application) and the shortcut, and
# on both invitations Tab leaves the e-mail field for Skip.
await_window 600x644 $((900))
data="$home/data/com.tormavelink.kestrava/app"
grep -q '"onboardingPending": *true' "$data/settings.json" || fail "onboarding not pending: $(cat "$data/settings.json")"
onboarding="$win"
shot "$onboarding" welcome
key Return
await_change "$onboarding" welcome import
key shift+Tab Return
await_change "$onboarding" import extension
key Return
if [[ -x "$(dirname "$app")/KestravaAutoFill" ]]; then
  await_change "$onboarding" extension autofill
  key Return
  await_change "$onboarding" autofill shortcut
else
  await_change "$onboarding" extension shortcut
fi
key Return
await_change "$onboarding" shortcut account-key
key Tab Return
await_change "$onboarding" account-key recovery-code
key Tab Return
await_window 800x540 $((300))
grep -q '"onboardingPending": *false' "$data/settings.json" || fail "onboarding still pending: $(cat "$data/settings.json")"
main="$win"

# Import: Shift+Tab from the search field to "…" (Tab goes through the notices first), Return
# opens the menu on Settings; two downs reach
# Transfer data, Return opens it on Import, Return opens the import window, whose default button
# chooses the file; the path typed in the file dialog, Return, then Return on the preview's
# "Import 13 items" and on Done.
# Read-only, and waiting out the application's own writes: a reader that meets a commit under
# way is told the vault is busy and would print nothing.
items() { sqlite3 -readonly -cmd '.timeout 5000' "$data/vault.sqlite" 'select count(*) from items' 2>&1; }
had="$(items)"
[[ "$had" =~ ^[0-9]+$ ]] || fail "the vault's items cannot be counted"
await_still "$main"
before="$(windows)"
shot "$main" home
key shift+Tab Return
await_change "$main" home app-menu
await_still "$main"
key Down Down Return
await_change "$main" app-menu transfer-menu
key Return
await_new_window "$before" "the import window"
import_window="$win"
shot "$import_window" import-choose
with_import="$(windows)"
key Return
await_new_window "$with_import" "the file dialog"
file_dialog="$win"
xdotool type --delay 10 "$csv"
return_until_gone "$file_dialog" "the file dialog"
give_keys "$import_window"
await_change "$import_window" import-choose import-preview
key Return
await_change "$import_window" import-preview import-done
counted=""
for _ in $(seq 1 $((100 * WAITS))); do
  counted="$(items)"
  [[ "$counted" == $((had + 13)) ]] && break
  sleep 0.1
done
[[ "$counted" == $((had + 13)) ]] || fail "the vault holds ${counted:-no count} items after the import, not $had and 13"
return_until_gone "$import_window" "the import window"

# Export: the same way to Transfer data, Down to Export, Return; the backup password twice and
# the master password, Return to save, Return in the save dialog on its suggested name, and
# Return on Done.
give_keys "$main"
await_still "$main"
shot "$main" home-again
before="$(windows)"
key shift+Tab Return
await_change "$main" home-again app-menu-again
await_still "$main"
key Down Down Return Down Return
await_new_window "$before" "the export window"
export_window="$win"
with_export="$(windows)"
backup="a backup password for keys"
xdotool type --delay 20 "$backup"
key Tab
xdotool type --delay 20 "$backup"
key Tab
xdotool type --delay 20 "$password"
key Return
await_new_window "$with_export" "the save dialog"
save_dialog="$win"
return_until_gone "$save_dialog" "the save dialog"
saved=""
for _ in $(seq 1 $((600 * WAITS))); do
  saved="$(find "$home" -maxdepth 2 -newer "$csv" -type f -name '*.json' -exec grep -l '"kestrava-backup"' {} + 2>/dev/null | head -1)"
  [[ -n "$saved" ]] && break
  sleep 0.1
done
[[ -n "$saved" ]] || fail "no backup was written"
give_keys "$export_window"
shot "$export_window" export-saved
return_until_gone "$export_window" "the export window"

# Quit: the menu again, opened on Settings; Up wraps to its last entry, Quit Kestrava.
give_keys "$main"
await_still "$main"
key shift+Tab Return Up Return
for _ in $(seq 1 $((300 * WAITS))); do kill -0 "$apppid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$apppid" 2>/dev/null && fail "the application still runs after Quit"
wait "$apppid"
status=$?
apppid=""
((status == 0)) || fail "the application ended with status $status"
if [[ -n "${SHOTS:-}" ]]; then cp "$home"/*.png "$SHOTS"/ 2>/dev/null; fi
echo "ok"
