# Sourced (bash) by the display scripts that run the real program against the stand-in, inside
# their own session bus. The script sets `home` (a fresh folder), `WAITS` and `service` (the
# stand-in program), and has its own `fail`.
#
# display_home_start: the run's home and XDG folders, an unlocked gnome-keyring and an Xvfb
# display (`xvfb` its pid, DISPLAY exported); exits 77 (skipped) where either cannot start.
# standin_start [ARGS…]: the stand-in on a free port with its state in the home (`standin` its
# pid, `url` its base address), or `fail`.

display_home_start() {
  # Everything of this run, the keyring's files too, lives in its own home.
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime" "$home/state"
  chmod 700 "$home/runtime"
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime"
  . "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/keyring.sh"
  echo -n keyring | keyring_start "$WAITS" >/dev/null 2>&1
  case $? in
    0) ;;
    1) echo "skipped: gnome-keyring did not start"; exit 77 ;;
    *) echo "skipped: the keyring's login collection did not open"; exit 77 ;;
  esac

  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$home/display" >"$home/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq $((100 * WAITS))); do [[ -s "$home/display" ]] && break; sleep 0.1; done
  [[ -s "$home/display" ]] || { echo "skipped: Xvfb did not start"; exit 77; }
  export DISPLAY=":$(cat "$home/display")"
}

standin_start() {
  "$service" --port 0 --state "$home/state" "$@" >"$home/service.log" 2>&1 &
  standin=$!
  url=""
  for _ in $(seq 1 $((100 * WAITS))); do
    url="$(sed -n 's|^stand-in: listening on \(http://127\.0\.0\.1:[0-9]*/\)$|\1|p' "$home/service.log" | head -n 1)"
    [[ -n "$url" ]] && break
    sleep 0.1
  done
  [[ -n "$url" ]] || fail "the stand-in did not start: $(cat "$home/service.log")"
}
