// A temporary folder for one test, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kestrava::testing_support {

// Gives a test a directory of its own under /tmp that lives as long as one object, beside free
// helpers that write a file's bytes, read them back and report its permission bits.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes the unique name over the six X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/kestrava-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

inline unsigned mode_of(const std::filesystem::path& p) {
    // The mask keeps the nine rwx bits: 04755 gives 0755.
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
}

}  // namespace kestrava::testing_support
