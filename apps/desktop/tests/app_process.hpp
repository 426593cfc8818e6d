// Starting the real `kestrava` as a child for a test: the environment with the test's own
// folders in place of the user's, standard output and error into a log file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrava/testing/waits.hpp"

extern char** environ;

namespace kestrava::testing_support {

// Checks `ready` every 20 ms up to the scaled `limit`; a wait that runs out says where and for what.
inline bool wait_until(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(60),
                       const Waiting& waiting = {},
                       std::source_location where = std::source_location::current()) {
    return wait_until_between(
        ready, limit, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, waiting, where);
}

// This process's environment with each "NAME=value" of `overrides` in place of NAME.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& o : overrides)
            replaced |= entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1);
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// Forks and runs `program` (as "kestrava") with that environment; its output goes to `log`.
inline pid_t start_program(const std::filesystem::path& program, const std::vector<std::string>& overrides,
                           const std::filesystem::path& log) {
    auto env = environment_with(overrides);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string path = program.string(), log_text = log.string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execle(path.c_str(), "kestrava", static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    return pid;
}

}  // namespace kestrava::testing_support
