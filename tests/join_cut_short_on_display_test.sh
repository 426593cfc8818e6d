#!/usr/bin/env bash
# A sign-up cut short after the service acted, through the real program on Xvfb with the
# keyring's private session bus, against the stand-in run with its test controls:
#   kill: the stand-in holds POST v1/account; once the request is there the program is killed,
#         then the hold is released and the service takes the account. The next start from the
#         same data folder must end signed in to that account.
#   lost: the answer of POST v1/account is lost on its way back, nothing killed; the same run
#         must end signed in.
# Either way: one POST v1/account only, the sealed joining file gone, the local copy holding the
# service's account, its sealed keys and its one device (the only one the service lists), and at
# one more start the password opens it.
#   limited: as kill, then the next start's first POST v1/auth/challenges is answered 429
#         "rate_limited" with a Retry-After of an hour: the window says it waits, the sealed
#         joining file stays and no local copy is made; the start after that ends signed in.
#   waited: as limited with a Retry-After of two seconds: the same start tries again once the
#         wait is over and ends signed in.
#   join_cut_short_on_display_test.sh APP_PROGRAM STAND_IN_PROGRAM kill|lost|limited|waited
# Exits 77 (skipped) where Xvfb, xdotool, D-Bus, gnome-keyring, ImageMagick, sqlite3 or curl is
# missing.
set -uo pipefail
app="$1"
service="$2"
mode="$3"
case "$mode" in
  kill | lost | limited | waited) ;;
  *) echo "usage: $0 APP STAND_IN kill|lost|limited|waited" >&2; exit 2 ;;
esac
cut="$mode"
[[ "$mode" == limited || "$mode" == waited ]] && cut=kill

for tool in Xvfb xdotool dbus-run-session gnome-keyring-daemon gdbus import compare sqlite3 curl; do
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
  [[ -n "$apppid" ]] && kill -9 "$apppid" 2>/dev/null
  [[ -n "$standin" ]] && kill "$standin" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$home"
}
trap finish EXIT
fail() {
  echo "FAIL ($mode): $*" >&2
  for f in "$home"/err*; do
    echo "--- the program said ($f):" >&2
    tail -n 30 "$f" >&2 2>/dev/null
  done
  echo "--- the stand-in said:" >&2
  tail -n 20 "$home/service.log" >&2 2>/dev/null
  if [[ -n "${SHOTS:-}" ]]; then cp "$home"/*.png "$SHOTS"/ 2>/dev/null; fi
  exit 1
}

. "$(dirname "$0")/lib/display_home.sh"
display_home_start
standin_start --control
control() { curl -sf -X POST -H 'Content-Type: application/json' --data "$2" "${url}control/$1" >/dev/null; }
# How many POST v1/account the stand-in has taken (its log lists method and target in a row).
account_posts() { curl -sf "${url}control/requests" | grep -o '"method":"POST","target":"v1/account"' | grep -c .; }
# The distinct account ids those requests carried (each body base64url in the log), one a line.
account_ids() {
  curl -sf "${url}control/requests" | sed 's/},{/}\n{/g' |
    grep '"method":"POST","target":"v1/account"[,}]' | sed 's/.*"body":"\([^"]*\)".*/\1/' |
    while read -r body; do
      body="$(echo "$body" | tr '_-' '/+')"
      while ((${#body} % 4)); do body="$body="; done
      echo "$body" | base64 -d 2>/dev/null | grep -o '"accountId":"[^"]*"'
      echo
    done | grep . | sort -u
}
service_db="$home/state/service.sqlite"
in_service() { sqlite3 "file:$service_db?mode=ro" "$1" 2>/dev/null; }

case "$cut" in
  kill) control script '{"method":"POST","path":"v1/account","hold":"sign-up"}' || fail "no hold set" ;;
  lost) control script '{"method":"POST","path":"v1/account","loseAnswer":true}' || fail "no lost answer set" ;;
esac

data="$home/data/com.tormavelink.kestrava/app"
starts=0
start_app() {
  starts=$((starts + 1))
  # The sanitizers' leak check would count what the display's libraries keep to the end.
  env -u WAYLAND_DISPLAY -u KESTRAVA_APP_DATA_DIR KESTRAVA_API_URL="$url" KESTRAVA_LANG=en QT_QPA_PLATFORM=xcb \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$app" >"$home/out$starts" 2>"$home/err$starts" </dev/null &
  apppid=$!
}
stop_app() {
  kill "-$1" "$apppid" 2>/dev/null
  wait "$apppid" 2>/dev/null
  apppid=""
}
windows() { xdotool search --all --onlyvisible --pid "$apppid" --name '.' 2>/dev/null | sort; }
size_of() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: //p'; }
# Waits until the program shows exactly one window of size $1 (at most $2 tenths of a second,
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
    kill -0 "$apppid" 2>/dev/null || fail "the program ended while waiting for a $1 window"
    sleep 0.1
  done
  [[ -n "$win" ]] || fail "no single $1 window: $(for w in $(windows); do size_of "$w"; done | tr '\n' ' ')"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win" 2>/dev/null
  # Qt takes the focus event on its own turn of the loop: the next key waits for it.
  for _ in $(seq 1 $((20 * WAITS))); do
    [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$win" ]] && break
    sleep 0.05
  done
  sleep 0.3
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
key() { xdotool key --delay 80 "$@"; }

# The sign-up typed in: the e-mail, the mailed code (its sixth digit sends it), the two
# passwords, Tab to the acknowledgement, Space ticks it, Return presses Create account.
start_app
await_window 848x672 1500
email="cut.short.$mode@example.com"
password="correct horse battery staple"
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
xdotool type --delay 20 "$password"
key Tab
xdotool type --delay 20 "$password"
key Tab space
sleep 0.3
key Return

if [[ "$cut" == kill ]]; then
  # The key derivation's seconds, then the request the stand-in holds.
  for _ in $(seq 1 $((900 * WAITS))); do
    [[ "$(account_posts)" -ge 1 ]] && break
    kill -0 "$apppid" 2>/dev/null || fail "the program ended before its sign-up reached the service"
    sleep 0.1
  done
  [[ "$(account_posts)" -eq 1 ]] || fail "the sign-up never reached the service"
  [[ -s "$data/joining-account.json" ]] || fail "nothing kept before the request: $(ls "$data")"
  stop_app 9
  control release '{"hold":"sign-up"}' || fail "the hold was not released"
  # The service takes the account once the held request goes on.
  for _ in $(seq 1 $((100 * WAITS))); do
    [[ "$(in_service "select count(*) from accounts where email = '$email'")" == 1 ]] && break
    sleep 0.1
  done
  [[ "$(in_service "select count(*) from accounts where email = '$email'")" == 1 ]] ||
    fail "the service did not take the account"
  [[ -e "$data/vault.sqlite" ]] && fail "a local copy before the next start"
  [[ -s "$data/joining-account.json" ]] || fail "the kept sign-up went with the killed program"
  if [[ "$mode" == limited || "$mode" == waited ]]; then
    wait_s=3600
    [[ "$mode" == waited ]] && wait_s=2
    control script "{\"method\":\"POST\",\"path\":\"v1/auth/challenges\",\"status\":429,\"headers\":[[\"Retry-After\",\"$wait_s\"]],\"body\":\"$(printf '{"error":"rate_limited"}' | base64 -w0 | tr '+/' '-_' | tr -d '=')\"}" ||
      fail "no rate limit set"
  fi
  # The next start from the same data folder finishes it behind "Finishing…", and the
  # onboarding of a new account follows.
  start_app
fi
if [[ "$mode" == limited ]]; then
  # The rate limit reached the program: the sign-up window stays, saying it waits.
  for _ in $(seq 1 $((300 * WAITS))); do
    grep -q 'could not finish joining the account: Server(rate_limited)' "$home/err$starts" && break
    kill -0 "$apppid" 2>/dev/null || fail "the program ended after the rate limit"
    sleep 0.1
  done
  grep -q 'could not finish joining the account: Server(rate_limited)' "$home/err$starts" ||
    fail "the rate-limited finish was never answered"
  await_window 848x672 300
  [[ -s "$data/joining-account.json" ]] || fail "the kept sign-up went with one rate-limited answer"
  [[ -e "$data/vault.sqlite" ]] && fail "a local copy before the account was finished"
  if [[ -n "${SHOTS:-}" ]]; then shot "$win" finishing-waits && cp "$home/finishing-waits.png" "$SHOTS"/; fi
  stop_app 15
  start_app
fi
await_window 600x644 1200
if [[ "$mode" == waited ]]; then
  grep -q 'could not finish joining the account: Server(rate_limited)' "$home/err$starts" ||
    fail "signed in without meeting the rate limit"
fi
# A lost answer may be sent again with the same ids; the next start after a kill sends none.
if [[ "$cut" == kill ]]; then
  [[ "$(account_posts)" -eq 1 ]] || fail "$(account_posts) sign-ups sent, not one"
fi
[[ "$(account_ids | grep -c .)" -eq 1 ]] || fail "sign-ups for accounts [$(account_ids | tr '\n' ' ')], not one"
[[ -e "$data/joining-account.json" ]] && fail "the sealed joining file stayed after the install"
[[ -s "$data/vault.sqlite" ]] || fail "no local copy"
local_account="$(sqlite3 "file:$data/vault.sqlite?mode=ro" 'select hex(id), email, hex(device_id), hex(keyset) from account')"
service_account="$(in_service "select hex(id), email from accounts where email = '$email'")"
[[ -n "$service_account" && "${local_account%|*|*}" == "$service_account" ]] ||
  fail "the local account $local_account is not the service's $service_account"
service_id="${service_account%%|*}"
[[ "$(in_service "select hex(keyset) from accounts where hex(id) = '$service_id'")" == "${local_account##*|}" ]] ||
  fail "the local copy's sealed keys are not the service's"
devices="$(in_service "select hex(id) from devices where hex(account_id) = '$service_id' and revoked_at is null")"
local_device="$(echo "$local_account" | cut -d'|' -f3)"
[[ "$devices" == "$local_device" ]] || fail "the service lists devices [$devices], not only this one ($local_device)"

# One more start: the password opens the finished copy, and the onboarding is still to do.
stop_app 15
start_app
await_window 560x72 1500
xdotool type --delay 20 "$password"
key Return
await_window 600x644 1200
echo "ok ($mode)"
