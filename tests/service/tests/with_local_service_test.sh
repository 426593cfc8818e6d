#!/usr/bin/env bash
# scripts/with-local-service with an empty home: the first run starts one stand-in that answers at
# its recorded URL, a second run reuses it, and it stops once both programs have quit.
#   with_local_service_test.sh SOURCE_DIR STAND_IN_PROGRAM
set -euo pipefail
src="$1"
export KESTRAVA_TEST_SERVICE="$2"
home="$(mktemp -d)"
trap 'touch "$home/quit1" "$home/quit2"; sleep 0.5; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data"
unset KESTRAVA_API_URL
dir="$XDG_DATA_HOME/com.tormavelink.kestrava/local-service"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Stands in for the application: records its URL, asks for a prelogin, waits to be told to quit.
cat >"$home/app" <<'APP'
#!/usr/bin/env bash
n="$1"
echo "$KESTRAVA_API_URL" >"$HOME/url$n.tmp" && mv "$HOME/url$n.tmp" "$HOME/url$n"
curl -s -o "$HOME/prelogin$n" -w '%{http_code}' -H 'content-type: application/json' \
  -d '{"email":"new@example.com"}' "${KESTRAVA_API_URL}v1/auth/prelogin" >"$HOME/status$n.tmp"
mv "$HOME/status$n.tmp" "$HOME/status$n"
curl -s -H 'content-type: application/json' -d "{\"email\":\"n$n@example.com\",\"locale\":\"en\"}" \
  "${KESTRAVA_API_URL}v1/auth/email-codes" >/dev/null
while [[ ! -e "$HOME/quit$n" ]]; do sleep 0.1; done
APP
chmod +x "$home/app"

wait_for() { for _ in $(seq 1 300); do [[ -e "$1" ]] && return 0; sleep 0.1; done; fail "no $1"; }

"$src/scripts/with-local-service" "$home/app" 1 2>"$home/err1" &
wait_for "$home/status1"
url="$(cat "$home/url1")"
[[ "$url" == "$(cat "$dir/url")" ]] || fail "url $url is not the recorded $(cat "$dir/url")"
[[ "$(cat "$home/status1")" == 200 ]] || fail "prelogin answered $(cat "$home/status1")"
grep -q '"accountId"' "$home/prelogin1" || fail "prelogin body $(cat "$home/prelogin1")"
pid="$(cat "$dir/pid")"
[[ "$(stat -c %a "$dir/state")" == 700 ]] || fail "state folder not private"

"$src/scripts/with-local-service" "$home/app" 2 2>"$home/err2" &
wait_for "$home/status2"
[[ "$(cat "$home/url2")" == "$url" ]] || fail "second run did not reuse $url"
[[ "$(cat "$dir/pid")" == "$pid" ]] || fail "a second stand-in started"
grep -q reusing "$home/err2" || fail "second run did not say it reused the stand-in"

# tail may poll the console once a second where inotify is missing, and the machine may be busy.
shown() {
  for _ in $(seq 1 150); do
    grep -Eq "^stand-in: code for $1: [0-9]{6}\$" "$2" && return 0
    sleep 0.1
  done
  fail "no code shown for $1: $(cat "$2")"
}
shown n1@example.com "$home/err1"
shown n2@example.com "$home/err2"
touch "$home/quit1"
sleep 3
kill -0 "$pid" 2>/dev/null || fail "the stand-in stopped while a program still ran"
touch "$home/quit2"
for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the stand-in still runs after the last program quit"
for _ in $(seq 1 50); do [[ -e "$dir/url" ]] || break; sleep 0.1; done
[[ ! -e "$dir/url" ]] || fail "the url file was left behind"
echo "ok"
