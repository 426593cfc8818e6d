// Reading crash files back at the next start.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>

#include "kestrava/platform/crash_reports/capture.hpp"

namespace kestrava::platform::crash_reports {

namespace {

// Turns the text of a saved crash back into a CrashRecord and lists the saved files oldest first.
// read_crash_file checks a fixed first line, then reads one "key value" pair per line until
// "maps", after which the lines are memory mappings up to "end". The helpers parse the pieces:
// number_of the numeric fields, mapping_of one mapping line, and time_in_name the sort key that
// crash_files takes from a file name. The two entry points share no state.
template <typename T>
bool number_of(std::string_view text, T& out, int base = 10) {
    // std::from_chars accepts no "0x" prefix, so it is required and cut off here: "0x1f" gives 31,
    // while a bare "1f" is refused.
    if (base == 16) {
        if (!text.starts_with("0x")) return false;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    // The whole text has to be used up, so "12x" fails although from_chars reads 12 from it. A
    // number too large for T fails through error.
    return error == std::errc() && end == text.data() + text.size();
}

// "start-end perms offset dev inode   path".
bool mapping_of(std::string_view line, Mapping& m) {
    std::istringstream in{std::string(line)};
    std::string range, perms, offset, dev, inode;
    if (!(in >> range >> perms >> offset >> dev >> inode)) return false;
    const auto dash = range.find('-');
    if (dash == std::string::npos || perms.size() < 4) return false;
    auto hex = [](std::string_view t, std::uint64_t& v) {
        const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
        return error == std::errc() && end == t.data() + t.size() && !t.empty();
    };
    if (!hex(std::string_view(range).substr(0, dash), m.start) ||
        !hex(std::string_view(range).substr(dash + 1), m.end) || !hex(offset, m.offset)) {
        return false;
    }
    m.executable = perms[2] == 'x';
    std::string rest;
    // Reading with >> would cut a path at its first space, so the remainder is taken whole and
    // only its leading padding dropped. An anonymous mapping ends up with an empty path.
    std::getline(in, rest);
    const auto first = rest.find_first_not_of(' ');
    m.path = first == std::string::npos ? std::string() : rest.substr(first);
    return true;
}

// The unix seconds in "crash-<pid>-<seconds>.report", or -1.
std::int64_t time_in_name(const std::string& name) {
    const auto end = name.size() - kCrashFileSuffix.size();
    const auto dash = name.rfind('-', end);
    std::int64_t seconds = -1;
    if (dash == std::string::npos ||
        !number_of(std::string_view(name).substr(dash + 1, end - dash - 1), seconds)) {
        return -1;
    }
    return seconds;
}

}  // namespace

std::expected<CrashRecord, CrashFileError> read_crash_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(CrashFileError::Unreadable);
    std::string line;
    if (!std::getline(in, line) || line != "kestrava crash 1")
        return std::unexpected(CrashFileError::Malformed);
    CrashRecord r;
    bool in_maps = false, has_signal = false;
    while (std::getline(in, line)) {
        if (line == "end") break;
        if (in_maps) {
            Mapping m;
            // A mapping line that does not parse is skipped, whereas a bad field before "maps"
            // rejects the whole file.
            if (mapping_of(line, m)) r.mappings.push_back(std::move(m));
            continue;
        }
        const auto space = line.find(' ');
        // Without a space the whole line is the key and the value is empty, which is how "maps"
        // matches. An unknown key leaves ok true and is ignored.
        const std::string_view key = std::string_view(line).substr(0, space);
        const std::string_view value =
            space == std::string::npos ? std::string_view() : std::string_view(line).substr(space + 1);
        bool ok = true;
        if (key == "signal") {
            ok = number_of(value, r.signal);
            has_signal = ok;
        } else if (key == "code") {
            ok = number_of(value, r.code);
        } else if (key == "address") {
            ok = number_of(value, r.fault_address, 16);
        } else if (key == "time") {
            ok = number_of(value, r.time);
        } else if (key == "tag") {
            const auto eq = value.find('=');
            // The name must not be empty, but the value may be, and it may hold more equals signs:
            // "a=b=c" stores "b=c" under "a".
            ok = eq != std::string_view::npos && eq > 0;
            if (ok) r.tags[std::string(value.substr(0, eq))] = std::string(value.substr(eq + 1));
        } else if (key == "module") {
            // The build ID comes first and the path is everything after the first space, so paths
            // with spaces survive.
            const auto gap = value.find(' ');
            ok = gap != std::string_view::npos;
            if (ok) r.build_ids[std::string(value.substr(gap + 1))] = std::string(value.substr(0, gap));
        } else if (key == "frame") {
            std::uint64_t address = 0;
            ok = number_of(value, address, 16);
            if (ok) r.frames.push_back(address);
        } else if (key == "maps") {
            in_maps = true;
        }
        if (!ok) return std::unexpected(CrashFileError::Malformed);
    }
    if (!has_signal || r.frames.empty()) return std::unexpected(CrashFileError::Malformed);
    return r;
}

std::vector<std::filesystem::path> crash_files(const std::filesystem::path& folder) {
    std::vector<std::tuple<std::int64_t, std::string, std::filesystem::path>> found;
    std::error_code ec;
    // A folder that is missing or unreadable sets ec, which ends the loop and gives an empty list
    // instead of an exception.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kCrashFilePrefix) || !name.ends_with(kCrashFileSuffix)) continue;
        if (!it->is_regular_file(ec)) continue;
        found.emplace_back(time_in_name(name), name, it->path());
    }
    // Tuples compare by time and then by name, so files of the same second keep a fixed order.
    // Names without a readable time carry -1 and come first.
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> out;
    for (auto& f : found) out.push_back(std::move(std::get<2>(f)));
    return out;
}

}  // namespace kestrava::platform::crash_reports
