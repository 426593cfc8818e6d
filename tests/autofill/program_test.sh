#!/bin/sh
# KestravaAutoFill as a user or a script meets it, with no application listening: a copy of the
# program alone in a folder (no `kestrava` beside it to start), its container in a fresh
# runtime folder. Usage: program_test.sh <KestravaAutoFill>. Exit 77 without Xvfb or xdotool.
set -u
# WAITS stretches the waits below on a slow machine: KESTRAVA_TEST_TIME_SCALE rounded up.
WAITS=$(awk -v s="${KESTRAVA_TEST_TIME_SCALE:-1}" 'BEGIN { n = int(s); if (n < s) n++; if (n < 1) n = 1; print n }')
program=$1
command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1 || exit 77
work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
cp "$program" "$work/KestravaAutoFill"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" LANG=C LANGUAGE= LC_ALL= LC_MESSAGES=
unset QT_QPA_PLATFORM
fail() { echo "program_test: $*" >&2; exit 1; }

ask() {  # request -> prints "<line>|<status>"
    line=$(printf '%s' "$1" | "$work/KestravaAutoFill" 2>/dev/null)
    echo "$line|$?"
}

[ "$(ask 'not json')" = '{"type":"cancel","code":0}|1' ] || fail "unreadable request"
[ "$(ask '{"entry":"passkey_registration"}')" = '{"type":"cancel","code":0}|1' ] || fail "registration"
[ "$(ask '{"entry":"provide_without_user_interaction"}')" = '{"type":"cancel","code":100}|1' ] || fail "fill without item"
start=$(date +%s%N)
[ "$(ask '{"entry":"provide_without_user_interaction","item":"0b8a7f4e-2c1d-4e5f-8a9b-0c1d2e3f4a5b"}')" = \
  '{"type":"cancel","code":100}|1' ] || fail "fill with no application"
# Answered at once, not after the 20 s of a pick; the bound leaves room for a sanitizer
# build's start on a busy machine.
[ $(( ($(date +%s%N) - start) / 1000000 )) -lt $((10000 * WAITS)) ] || fail "fill took $((10 * WAITS)) seconds or more"

# A pick with nobody listening shows the waiting window, retries for 20 seconds and cancels.
# Xvfb picks a free display itself: other display tests may be starting at this moment.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq $((300 * WAITS))); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
# A loaded machine may take seconds to start the sanitizer build and show its window.
waiting_window() {
    for _ in $(seq $((300 * WAITS))); do
        w=$(xdotool search --onlyvisible --name '^Kestrava$' 2>/dev/null | head -1)
        [ -n "$w" ] && { echo "$w"; return; }
        sleep 0.1
    done
}
start=$(date +%s)
printf '%s' '{"entry":"credential_list","sites":["https://example.com"]}' | "$work/KestravaAutoFill" >"$work/out" 2>/dev/null &
pick=$!
waiting_window >/dev/null
if [ -n "${KESTRAVA_DOCS_DIR:-}" ] && command -v import >/dev/null 2>&1; then
    eval "$(xdotool search --onlyvisible --name '^Kestrava$' getwindowgeometry --shell | head -5)"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$KESTRAVA_DOCS_DIR/autofill-waiting.png"
fi
wait $pick
status=$?
took=$(( $(date +%s) - start ))
[ "$(cat "$work/out")" = '{"type":"cancel","code":1}' ] && [ $status -eq 1 ] || fail "pick with no application"
[ $took -ge 19 ] && [ $took -le $((15 + 20 * WAITS)) ] || fail "pick gave up after ${took}s"

# Closing the waiting window (Escape) cancels the pick at once.
printf '%s' '{"entry":"code_list","sites":["example.com"]}' | "$work/KestravaAutoFill" >"$work/out" 2>/dev/null &
pick=$!
window=$(waiting_window)
[ -n "$window" ] || fail "no waiting window"
start=$(date +%s)
xdotool windowfocus --sync "$window" && xdotool key Escape
wait $pick
status=$?
took=$(( $(date +%s) - start ))
[ "$(cat "$work/out")" = '{"type":"cancel","code":1}' ] && [ $status -eq 1 ] || fail "closing the window"
[ $took -le $((5 * WAITS)) ] || fail "closing took ${took}s"
echo "program_test: ok"
