// Some of this test program's tests run once more in a second run of the program on a fresh
// Xvfb display (xcb platform), for what only a real X server shows.
#pragma once

#include <QCoreApplication>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kestrava/testing/time_scale.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support {

// Whether the program `tool` is on the PATH.
inline bool have_tool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A script's first lines: WAITS (KESTRAVA_TEST_TIME_SCALE rounded up, to stretch its waits), then
// into $DIR and Xvfb on a display it picks itself (written to "display" once it listens),
// exported as DISPLAY; XVFB its pid.
inline constexpr const char* kXvfbScriptStart = R"SH(set -u
WAITS=$(awk -v s="${KESTRAVA_TEST_TIME_SCALE:-1}" 'BEGIN { n = int(s); if (n < s) n++; if (n < 1) n = 1; print n }')
cd "$DIR"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>display >xvfb.log 2>&1 &
XVFB=$!
for i in $(seq $((100 * WAITS))); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=:$(cat display)
)SH";

// Runs the tests of `filter` on a display of their own with the environment variable `flag`
// set, within `seconds` (scaled); the run's output, ending in "rc=" and its exit status. The
// display's `screen` is WIDTHxHEIGHTxDEPTH; `prepare`, when given, runs as shell commands on it
// before the tests (e.g. xprop setting the work area a panel would leave).
inline std::string rerun_on_xvfb(const std::string& flag, const std::string& filter, int seconds,
                                 const std::string& screen = "1280x800x24", const std::string& prepare = {}) {
    TempFolder dir;
    const auto script = dir / "run.sh";
    // The display's own libraries keep memory to the end; the run stops on any other sanitizer
    // error all the same.
    std::ofstream(script) << R"SH(set -u
# WAITS stretches the waits below on a slow machine: KESTRAVA_TEST_TIME_SCALE rounded up.
WAITS=$(awk -v s="${KESTRAVA_TEST_TIME_SCALE:-1}" 'BEGIN { n = int(s); if (n < s) n++; if (n < 1) n = 1; print n }')
# Xvfb picks a free display itself and writes its number once it listens.
Xvfb -displayfd 3 -screen 0 "$SCREEN" -nolisten tcp -noreset 3>"$DIR/display" >"$DIR/xvfb.log" 2>&1 &
XVFB=$!
for i in $(seq $((100 * WAITS))); do [ -s "$DIR/display" ] && break; sleep 0.1; done
n=$(cat "$DIR/display")
[ -n "$PREPARE" ] && DISPLAY=:$n bash -c "$PREPARE" >>"$DIR/run.log" 2>&1
env DISPLAY=:$n QT_QPA_PLATFORM=xcb "$FLAG=1" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  "$TESTS" --gtest_filter="$FILTER" >"$DIR/run.log" 2>&1
echo "rc=$?" >>"$DIR/run.log"
kill $XVFB; wait $XVFB 2>/dev/null
)SH";
    const std::string command =
        "DIR='" + dir.path().string() + "' SCREEN='" + screen + "' PREPARE='" + prepare + "' FLAG='" + flag +
        "' FILTER='" + filter + "' TESTS='" + QCoreApplication::applicationFilePath().toStdString() +
        "' timeout " + std::to_string(int(seconds * time_scale())) + " bash '" + script.string() + "'";
    (void)std::system(command.c_str());
    return read_file(dir / "run.log");
}

}  // namespace kestrava::testing_support
