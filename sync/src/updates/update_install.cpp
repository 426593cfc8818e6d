// Unpacking an update with libarchive, from the verified bytes in memory, inside a work folder
// beside the bundle, and the swap.
#include "kestrava/sync/updates/update_install.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <iterator>
#include <memory>
#include <set>
#include <system_error>

namespace kestrava::sync::updates {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kRelaunchScript =
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; shift; exec \"$@\"";

// A relative path that stays inside its folder: no empty name, no ".." and no root.
bool stays_inside(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
    int depth = 0;
    for (const auto& part : relative) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

// The links a release may carry: an alias in the app's bin/ or lib/ naming a file beside it
// ("<app>/lib/libx.so.1" -> "libx.so.1.2"). Nothing else needs a link, and a link that names a
// folder or climbs can make later entries land outside.
bool allowed_link(const fs::path& relative, const fs::path& target) {
    std::vector<fs::path> parts(relative.begin(), relative.end());
    if (parts.size() != 3 || (parts[1] != "bin" && parts[1] != "lib")) return false;
    const std::string name = target.string();
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether `relative` reaches through one of `links` (a proper leading part of it is a link).
bool passes_through(const fs::path& relative, const std::set<fs::path>& links) {
    fs::path prefix;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        if (std::next(part) == relative.end()) break;
        prefix /= *part;
        if (links.contains(prefix)) return true;
    }
    return false;
}

// Extracts the archive's bytes into `into`; false on anything unsafe, unreadable or too big.
bool unpack(std::span<const std::uint8_t> archive_bytes, const fs::path& into, const UnpackLimits& limits) {
    std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
    if (!in || !out) return false;
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Entries are written under `into`, an absolute path without links (the archive's own
    // absolute names are refused before that), so libarchive's refusal of absolute paths would
    // refuse every entry; its refusals of ".." and of writing through links stay on.
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM);
    // The very bytes whose signature was checked: no file another process could swap first.
    if (archive_read_open_memory(in.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
        return false;
    std::uint64_t written = 0;
    std::size_t entries = 0;
    // Every link written so far, and every path: a later entry may neither reach through a
    // link nor land on a path written already.
    std::set<fs::path> links;
    std::set<fs::path> paths;
    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return false;
        if (++entries > limits.max_entries) return false;
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || archive_entry_hardlink(entry) != nullptr) return false;
        const fs::path relative = fs::path(name).lexically_normal();
        if (!stays_inside(relative) || passes_through(relative, links) || links.contains(relative))
            return false;
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !allowed_link(relative, target) || paths.contains(relative))
                return false;
            const fs::path resolved = (relative.parent_path() / target).lexically_normal();
            if (!stays_inside(resolved) || passes_through(resolved, links)) return false;
            links.insert(relative);
        } else if (type == AE_IFDIR) {
            archive_entry_set_perm(entry, 0755);
        } else if (type == AE_IFREG) {
            archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644);
        } else {
            return false;
        }
        paths.insert(relative);
        archive_entry_set_pathname(entry, (into / relative).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return false;
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                const int d = archive_read_data_block(in.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d != ARCHIVE_OK) return false;
                written += size;
                if (written > limits.max_bytes) return false;
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) return false;
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return false;
    }
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

// The first top-level folder of `work` that holds the marker file.
std::expected<std::optional<fs::path>, std::string> find_new_app(const fs::path& work) {
    std::error_code ec;
    fs::directory_iterator it(work, ec);
    if (ec) return std::unexpected(ec.message());
    for (const auto& entry : it) {
        std::error_code e1;
        std::error_code e2;
        if (fs::is_directory(entry.path(), e1) && fs::is_regular_file(entry.path() / kBundleMarker, e2)) {
            return std::optional<fs::path>{entry.path()};
        }
    }
    return std::optional<fs::path>{};
}

}  // namespace

std::optional<fs::path> find_bundle(const fs::path& executable) {
    const fs::path bin = executable.parent_path();
    if (executable.empty() || bin.filename() != "bin") return std::nullopt;
    const fs::path bundle = bin.parent_path();
    std::error_code ec;
    if (bundle.empty() || !fs::is_regular_file(bundle / kBundleMarker, ec)) return std::nullopt;
    return bundle;
}

std::expected<void, std::string> install_update(const fs::path& bundle, std::span<const std::uint8_t> archive,
                                                pid_t pid, UnpackLimits limits,
                                                const RenameFolder& rename_folder) {
    const auto rename = [&](const fs::path& from, const fs::path& to, std::error_code& error) {
        if (rename_folder) {
            rename_folder(from, to, error);
        } else {
            fs::rename(from, to, error);
        }
    };
    const fs::path parent = bundle.parent_path();
    if (parent.empty() || bundle.filename().empty())
        return std::unexpected(std::string("the app has no folder"));
    const fs::path work = parent / (".kestrava-update-" + std::to_string(pid));
    std::error_code ec;
    fs::remove_all(work, ec);
    if (!fs::create_directory(work, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return std::unexpected("can't write beside the app: " + ec.message());
    }
    bool keep_work = false;
    auto result = [&]() -> std::expected<void, std::string> {
        if (!fs::create_directory(work / "unpacked", ec)) return std::unexpected(ec.message());
        const fs::path unpacked = fs::canonical(work / "unpacked", ec);
        if (ec) return std::unexpected(ec.message());
        if (!unpack(archive, unpacked, limits))
            return std::unexpected(std::string("the update doesn't unpack"));
        auto app = find_new_app(unpacked);
        if (!app) return std::unexpected(app.error());
        if (!*app) return std::unexpected(std::string("the update has no app in it"));
        const fs::path previous = work / "previous";
        rename(bundle, previous, ec);
        if (ec) return std::unexpected("can't replace the app: " + ec.message());
        rename(**app, bundle, ec);
        if (ec) {
            std::error_code back;
            rename(previous, bundle, back);
            if (back) {
                keep_work = true;
                return std::unexpected("can't put the new app in place: " + ec.message() +
                                       " (the previous app is kept in " + previous.string() + ")");
            }
            return std::unexpected("can't put the new app in place: " + ec.message());
        }
        return {};
    }();
    if (!keep_work) fs::remove_all(work, ec);
    return result;
}

std::vector<std::string> relaunch_command(pid_t pid, const fs::path& bundle, bool hidden) {
    std::vector<std::string> args{"/bin/sh",
                                  "-c",
                                  std::string(kRelaunchScript),
                                  "sh",
                                  std::to_string(pid),
                                  (bundle / "bin" / "kestrava").string()};
    if (hidden) args.emplace_back("--start-hidden");
    return args;
}

}  // namespace kestrava::sync::updates
