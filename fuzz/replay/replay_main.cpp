// Stands in for libFuzzer in the test build: feeds a fuzz target every file of the folders (or
// the files) it is given, in name order, plus the empty input, and stops at the first crash as
// the target's own checks abort. Keeps every target building and its seeds and saved crash
// inputs passing without a second, clang build.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Only some targets set themselves up first (a Qt application, say).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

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

bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that a read past its end is a sanitizer finding.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    const std::uint8_t none = 0;
    LLVMFuzzerTestOneInput(&none, 0);
    std::size_t count = 1;
    for (int i = 1; i < argc; ++i) {
        for (const auto& file : inputs_in(argv[i])) {
            if (!replay(file)) return 1;
            ++count;
        }
    }
    std::printf("%s: %zu inputs replayed\n", fs::path(argv[0]).filename().c_str(), count);
    return 0;
}
