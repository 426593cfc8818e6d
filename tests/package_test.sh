#!/usr/bin/env bash
# scripts/package over small stand-in build trees: a release build is packed; a test build, or a
# program that names the test extension however it was built, is refused.
# Usage: package_test.sh <source-dir>
set -u
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }
test_extension=$(sed -n 's/^set(KESTRAVA_TEST_EXTENSION_ID "\([a-p]*\)".*/\1/p' "$root/apps/desktop/CMakeLists.txt")
[ ${#test_extension} -eq 32 ] || fail "no test extension id in apps/desktop/CMakeLists.txt"

# A build tree: its cache (with `switch` as the test switch) and four programs, the first one
# holding `extra`.
tree() {  # name switch extra
  local dir="$work/$1"
  mkdir -p "$dir/apps/desktop"
  { echo "KESTRAVA_UPDATE_PUBLIC_KEY:STRING=$(printf 'a release key' | base64 -w0)"
    echo "KESTRAVA_TEST_EXTENSION_ID:STRING=$test_extension"
    echo "KESTRAVA_NATIVE_HOST_TEST_PARENT:BOOL=$2"; } >"$dir/CMakeCache.txt"
  for program in kestrava kestrava-open kestrava-native-host KestravaAutoFill; do
    printf '#!/bin/sh\n# %s\n' "$program" >"$dir/apps/desktop/$program"
    chmod 0755 "$dir/apps/desktop/$program"
  done
  printf '# %s\n' "$3" >>"$dir/apps/desktop/kestrava"
  echo "$dir"
}

pack() {  # build-dir -> status, and the output in $work/out.log
  "$root/scripts/package" "$1" "$work/out-$(basename "$1")" >"$work/out.log" 2>&1
}

pack "$(tree release OFF 'chrome-extension://pokhinbmdlcpiaddiibdlpfnhdpdcail/')" || fail "a release build: $(cat "$work/out.log")"
archive=$(ls "$work"/out-release/Kestrava_*.tar.gz 2>/dev/null | head -1)
[ -n "$archive" ] || fail "no archive"
tar -tzf "$archive" | grep -qx 'kestrava/bin/kestrava-native-host' || fail "the archive lacks the host"

pack "$(tree test-build ON '')" && fail "a test build was packed"
grep -q 'test build' "$work/out.log" || fail "the refusal does not say why: $(cat "$work/out.log")"

pack "$(tree named OFF "chrome-extension://$test_extension/")" && fail "a program naming the test extension was packed"
grep -q "allows the test extension" "$work/out.log" || fail "the refusal does not say why: $(cat "$work/out.log")"
echo "package_test: ok"
