# Sourced (POSIX sh) inside a private session bus by scripts/run and by the tests and benchmarks
# that bring their own Secret Service.
#
# keyring_start [WAITS]: starts gnome-keyring's secrets component, unlocked with the password on
# standard input, and waits up to WAITS × 10 s (WAITS defaults to KESTRAVA_TEST_TIME_SCALE rounded
# up, at least 1) for its login collection to open. Returns 0 once it is open, 1 where the daemon
# did not start, 2 where it never claimed its bus name, 3 where its login collection stayed locked
# (a wrong password for a keyring that already exists).

keyring_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}

keyring_unlocked() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null |
    grep -q false
}

keyring_start() {
  keyring_tries=$(awk -v s="${1:-${KESTRAVA_TEST_TIME_SCALE:-1}}" \
    'BEGIN { n = int(s); if (n < s) n++; if (n < 1) n = 1; print 100 * n }')
  gnome-keyring-daemon --unlock --components=secrets || return 1
  # The daemon claims its name and opens its login collection on its own turn. A call to the name
  # before it is claimed would start a second, locked daemon through D-Bus activation, so the bus
  # itself is asked first.
  until keyring_owned; do
    keyring_tries=$((keyring_tries - 1))
    [ "$keyring_tries" -gt 0 ] || return 2
    sleep 0.1
  done
  until keyring_unlocked; do
    keyring_tries=$((keyring_tries - 1))
    [ "$keyring_tries" -gt 0 ] || return 3
    sleep 0.1
  done
}
