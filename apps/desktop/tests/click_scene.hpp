// A person with a mouse and a keyboard on Xvfb, played from outside by xdotool: the scene (a test
// of this program run on the display) writes each step's window, click and keys into its folder
// and waits for what they do; the script clicks and types them, and notes each step's outcome in
// "status".
#pragma once

#include <QCoreApplication>
#include <QPoint>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "kestrava/testing/time_scale.hpp"
#include "qt_waits.hpp"
#include "temp_folder.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::testing_support {

// One step of a scene: names the window, where to click (none: -1 -1) and the keys to press in
// scene/step-N, waits for the click to have done what `clicked` checks, then for what the keys
// do.
inline bool scene_step(const std::filesystem::path& scene, int n, QWidget& window,
                       std::optional<QPoint> click, const std::string& keys,
                       const std::function<bool()>& clicked, const std::function<bool()>& acted,
                       const std::string& what) {
    const auto step = scene / ("step-" + std::to_string(n));
    {
        std::ofstream out(step.string() + ".tmp");
        out << window.winId() << " " << (click ? click->x() : -1) << " " << (click ? click->y() : -1) << " "
            << keys << "\n";
    }
    std::filesystem::rename(step.string() + ".tmp", step);
    if (click) {
        if (!wait_with_events(clicked, std::chrono::seconds(15), {"the click of step " + std::to_string(n)}))
            return false;
        std::ofstream(step.string() + ".clicked") << "clicked\n";
    }
    const bool done = wait_with_events(acted, std::chrono::seconds(15), {what});
    std::ofstream(step.string() + ".acted") << (done ? "acted\n" : "not\n");
    return done;
}

struct SceneRun {
    std::string status;   // "step N: acted" or "step N: not" a line, then "scene=<exit status>"
    std::string context;  // the status and the logs, for a failure's message
};

// Runs the test `filter` of this program on a fresh Xvfb display with `flag` naming the scene's
// folder, and plays its `steps` steps.
inline SceneRun run_click_scene(const char* flag, const std::string& filter, int steps) {
    TempFolder dir;
    const auto script = dir.path() / "run.sh";
    std::ofstream(script) << kXvfbScriptStart << R"SH(mkdir -p scene
QT_QPA_PLATFORM=xcb env "$FLAG=$DIR/scene" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  "$TESTS" --gtest_filter="$FILTER" >scene.log 2>&1 &
SCENE=$!
# Waits for the file $1 while the scene runs, at most $2 tenths of a second, stretched.
await() {
  for i in $(seq $(($2 * WAITS))); do
    [ -e "$1" ] && return 0
    kill -0 $SCENE 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
for n in $(seq 1 $STEPS); do
  await scene/step-$n 600 || { echo "no step $n" >>status; break; }
  read -r win x y keys <scene/step-$n
  # The window gets the keyboard as a window manager would give it.
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  for i in $(seq $((20 * WAITS))); do [ "$(xdotool getwindowfocus 2>/dev/null)" = "$win" ] && break; sleep 0.05; done
  if [ "$x" -ge 0 ]; then
    xdotool mousemove --sync "$x" "$y" click 1
    await scene/step-$n.clicked 200 || { echo "step $n: the click did not land" >>status; break; }
  fi
  xdotool key --delay 80 $keys
  await scene/step-$n.acted 200 || { echo "step $n: no answer" >>status; break; }
  echo "step $n: $(cat scene/step-$n.acted)" >>status
done
wait $SCENE
echo "scene=$?" >>status
kill $XVFB; wait $XVFB 2>/dev/null
)SH";
    const std::string command = "DIR='" + dir.path().string() + "' FLAG='" + flag + "' FILTER='" + filter +
                                "' STEPS=" + std::to_string(steps) + " TESTS='" +
                                QCoreApplication::applicationFilePath().toStdString() + "' HOME='" +
                                dir.path().string() + "' timeout " +
                                std::to_string(int((30 + 10 * steps) * time_scale())) + " bash '" +
                                script.string() + "' >'" + (dir.path() / "session.log").string() + "' 2>&1";
    (void)std::system(command.c_str());
    SceneRun run;
    run.status = read_file(dir.path() / "status");
    run.context = "status:\n" + run.status + "\nscene:\n" + read_file(dir.path() / "scene.log") +
                  "\nsession:\n" + read_file(dir.path() / "session.log");
    return run;
}

}  // namespace kestrava::testing_support
