// Stands in for libFuzzer in the test build: `fuzz_replay <target> <folder or file>...` feeds the
// named fuzz target every file of the folders (or the files) it is given, in name order, plus the
// empty input, and stops at the first crash as the target's own checks abort. Keeps every target
// building and its seeds and saved crash inputs passing without a second, clang build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "replay_targets.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_in(const fs::path& where) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (fs::is_regular_file(where, ec)) return {where};
    if (!fs::is_directory(where, ec)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(where, ec))
        if (entry.is_regular_file(ec)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

bool replay(const FuzzTarget& target, const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that a read past its end is a sanitizer finding.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    target.test(data.empty() ? nullptr : data.data(), data.size());
    return true;
}

const FuzzTarget* target_named(std::string_view name) {
    for (const auto& target : fuzz_targets())
        if (target.name == name) return &target;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const FuzzTarget* target = argc > 1 ? target_named(argv[1]) : nullptr;
    if (target == nullptr) {
        std::fprintf(stderr, "usage: fuzz_replay <target> <folder or file>...\ntargets:");
        for (const auto& each : fuzz_targets()) std::fprintf(stderr, " %s", std::string(each.name).c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The target sees its own name as the program's, as under libFuzzer.
    --argc;
    ++argv;
    if (target->init) target->init(&argc, &argv);
    const std::uint8_t none = 0;
    target->test(&none, 0);
    std::size_t count = 1;
    for (int i = 1; i < argc; ++i) {
        for (const auto& file : inputs_in(argv[i])) {
            if (!replay(*target, file)) return 1;
            ++count;
        }
    }
    std::printf("%s: %zu inputs replayed\n", std::string(target->name).c_str(), count);
    return 0;
}
