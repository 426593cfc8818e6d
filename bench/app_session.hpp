// A private session bus for a benchmark that starts the real program: a folder of its own (the
// session's home, with a private runtime folder) holding the session's script, run under
// dbus-run-session with a bound, its output read back.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace kestrava::bench
