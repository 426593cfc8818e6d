// A private session bus for a benchmark that starts the real program: a folder of its own (the
// session's home, with a private runtime folder) holding the session's script, run under
// dbus-run-session with a bound, its output read back.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace kestrava::bench {

// A new folder named after `name` under /tmp with `script` as its session.sh.
inline std::filesystem::path make_session_folder(const std::string& name, const char* script) {
    std::string pattern = "/tmp/kestrava-bench-" + name + "-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::ofstream(dir / "session.sh") << script;
    return dir;
}

// Runs `dir`'s session.sh under `seconds` with the variables `env` ("NAME='value' ..."), DIR,
// KEYRING_SH, HOME and XDG_RUNTIME_DIR set, and returns what it printed.
inline std::string run_session(const std::filesystem::path& dir, const std::string& env, int seconds) {
    const std::string command =
        env + " DIR='" + dir.string() + "' KEYRING_SH='" KESTRAVA_KEYRING_SH "' XDG_RUNTIME_DIR='" +
        (dir / "run").string() + "' HOME='" + dir.string() + "' timeout " + std::to_string(seconds) +
        " dbus-run-session -- bash '" + (dir / "session.sh").string() + "' > '" + (dir / "result").string() +
        "' 2>&1";
    (void)std::system(command.c_str());
    std::ifstream in(dir / "result");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The driver script of a bench that runs the real program on a display: `kDriverHead`, then the
// bench's own steps up to the moment before the Return (they set SEARCH_EVERY, the seconds
// between looks for the result list while there is none), then `kDriverWatch`. Run as
// "python3 driver.py PID", with COUNT (the item rows the whole list holds) and ITEM_NAME (a
// pattern every item's title fits) in its environment, it prints "name seconds" lines: window,
// rows and all (the Return to the list, its first item rows, all of them), items and stall (the
// longest call to the program's main thread that began between the Return and the whole list).
inline constexpr const char* kDriverHead = R"PY(import os, re, subprocess, sys, time
import pyatspi

pid = int(sys.argv[1])
count = int(os.environ["COUNT"])
item_name = re.compile(os.environ["ITEM_NAME"])


def missed(what):
    print("missed " + what)
    sys.exit(1)


# The program's process: the one started, or its child under a wrapper.
def ours(process):
    if process == pid:
        return True
    try:
        with open("/proc/%d/stat" % process) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1]) == pid
    except (OSError, ValueError, IndexError):
        return False


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and ours(app.get_process_id()) and app.childCount > 0:
                return app
        except Exception:
            pass
    return None


# With "probe FILE": a process of its own calls the program's main thread every 10 ms until
# stopped (or its driver ends), and writes when each call began and how long it took, a failed
# call too. Each call asks the program's root for its first window and that window for its
# extents, as a screen reader walking to it would; nothing is cached on this side between calls.
if len(sys.argv) > 3 and sys.argv[2] == "probe":
    driver = os.getppid()
    with open(sys.argv[3], "w") as out:
        app = None
        while os.getppid() == driver:
            if app is None:
                app = application()
            if app is not None:
                began = time.monotonic()
                try:
                    app.clear_cache()
                    app.getChildAtIndex(0).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                except Exception:
                    app = None
                out.write("%f %f\n" % (began, time.monotonic() - began))
                out.flush()
            time.sleep(0.01)


# Every node of the shown windows, a list's rows left out: they may be thousands.
def nodes(app):
    stack = [app.getChildAtIndex(i) for i in range(app.childCount)]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            if node.getRole() == pyatspi.ROLE_LIST or not node.getState().contains(pyatspi.STATE_SHOWING):
                continue
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:
            continue


def find(predicate, what, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        app = application()
        if app is not None:
            # Its windows as they are now: the sign-in window just closed, the command window new.
            app.clear_cache()
            for node in nodes(app):
                try:
                    if predicate(node):
                        return node
                except Exception:
                    pass
        time.sleep(0.05)
    missed(what)


def xdotool(*words):
    subprocess.run(["xdotool"] + list(words), check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
)PY";

inline constexpr const char* kDriverWatch =
    R"PY(prober = subprocess.Popen(["/usr/bin/python3", sys.argv[0], str(pid), "probe", "probes"])
# The prober holds the program's root before the clock starts.
deadline = time.monotonic() + 10
while time.monotonic() < deadline and (not os.path.exists("probes") or os.path.getsize("probes") == 0):
    time.sleep(0.02)
xdotool("key", "Return")
start = time.monotonic()
print("return_at", start)
seen = {}
# The list's item rows: its children less the notices shown over the rows and the action rows
# ("New item" and the like), which sit among the first sections, before the rows of all items.
# Every item's title fits ITEM_NAME; the rows that are not items are read again only when the
# count moves.
counted = (-1, 0)


def rows_of(node):
    global counted
    node.clear_cache()
    n = node.childCount
    if n != counted[0]:
        others = 0
        for i in range(min(n, 24)):
            kid = node.getChildAtIndex(i)
            if kid is not None and (kid.getRole() != pyatspi.ROLE_LIST_ITEM or not item_name.match(kid.name)):
                others += 1
        counted = (n, others)
    return n - counted[1]


result = None
last_search = 0.0
deadline = start + 120
while time.monotonic() < deadline:
    now = time.monotonic()
    if result is None and now - last_search > SEARCH_EVERY:
        last_search = now
        app = application()
        if app is not None:
            for node in nodes(app):
                try:
                    if node.getRole() == pyatspi.ROLE_LIST:
                        result = node
                        break
                except Exception:
                    pass
        if result is not None:
            seen["window"] = time.monotonic() - start
    if result is not None:
        try:
            n = rows_of(result)
        except Exception:
            result = None
            continue
        now = time.monotonic() - start
        if n > 0 and "rows" not in seen:
            seen["rows"] = now
        if n >= count:
            seen["all"] = now
            seen["items"] = n
            break
    time.sleep(0.01)
prober.terminate()
prober.wait()
# The longest probe that began between the Return and the whole list.
seen["stall"] = 0.0
with open("probes") as probes:
    for line in probes:
        began, took = map(float, line.split())
        if start <= began <= start + seen.get("all", 1e9):
            seen["stall"] = max(seen["stall"], took)
for k, v in seen.items():
    print(k, v)
if result is not None:
    frame = result
    while frame is not None and frame.getRole() != pyatspi.ROLE_FRAME:
        frame = frame.parent
    print("# list %r in %r" % (result.name, frame.name if frame is not None else None))
    kids = [result.getChildAtIndex(i) for i in list(range(4)) + list(range(result.childCount - 3, result.childCount))]
    print("# rows " + " | ".join("%s %r" % (k.getRoleName(), k.name) for k in kids if k is not None))
if "all" not in seen:
    missed("the whole list (%s rows)" % (rows_of(result) if result is not None else "no list"))
)PY";

// The "name value" lines a driver printed.
inline std::map<std::string, double> driver_figures(const std::string& said) {
    std::istringstream lines(said);
    std::string line;
    std::map<std::string, double> seen;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        double value = 0;
        if (words >> name >> value) seen[name] = value;
    }
    return seen;
}

}  // namespace kestrava::bench
