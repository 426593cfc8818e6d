// Test-only helpers of the updater: a minisign signer over a key made in the test, tar.gz
// archives written with libarchive, and signing with the minisign tool and the stand-in's key.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace kestrava::sync::updates::testing {

inline std::string to_base64(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}
inline std::string to_base64(std::string_view text) {
    return to_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A minisign key pair made at random for one test.
class TestSigner {
  public:
    TestSigner() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // The public key file's text, and its base64 as the app's key setting holds it.
    std::string public_file() const {
        std::vector<std::uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), key_id_.begin(), key_id_.end());
        raw.insert(raw.end(), public_key_.begin(), public_key_.end());
        return "untrusted comment: minisign public key\n" + to_base64(raw) + "\n";
    }
    std::string public_setting() const { return to_base64(public_file()); }

    // The signature file's text over `data` ("ED" prehashes with BLAKE2b-512).
    std::string signature_file(std::string_view data, const std::string& trusted_comment,
                               bool prehashed = true) const {
        std::array<std::uint8_t, 64> sig{};
        if (prehashed) {
            std::array<std::uint8_t, 64> digest{};
            crypto_generichash(digest.data(), digest.size(), bytes_of(data).data(), data.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, bytes_of(data).data(), data.size(), secret_key_.data());
        }
        std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        line.insert(line.end(), key_id_.begin(), key_id_.end());
        line.insert(line.end(), sig.begin(), sig.end());
        std::vector<std::uint8_t> global_input(sig.begin(), sig.end());
        global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
        std::array<std::uint8_t, 64> global{};
        crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                             secret_key_.data());
        return "untrusted comment: signature from minisign secret key\n" + to_base64(line) +
               "\ntrusted comment: " + trusted_comment + "\n" + to_base64(global) + "\n";
    }
    // The feed's "signature" member for `data` signed as the file `name`.
    std::string feed_signature(std::string_view data, const std::string& name, bool prehashed = true) const {
        return to_base64(signature_file(data, "timestamp:1766000000\tfile:" + name, prehashed));
    }

  private:
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
    std::array<std::uint8_t, 8> key_id_{};
};

// One entry of a test archive: a file (with its mode), a folder or a symlink.
struct TarEntry {
    enum class Kind { File, Folder, Symlink } kind = Kind::File;
    std::string path;
    std::string content;  // a file's bytes, or a link's target
    unsigned mode = 0644;
};

// A gzip-compressed tar (pax) of the entries, in memory.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    archive_write_open(
        a.get(), &out, nullptr,
        [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, e.mode);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_perm(entry, 0777);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
        }
        archive_write_header(a.get(), entry);
        if (e.kind == TarEntry::Kind::File && !e.content.empty()) {
            archive_write_data(a.get(), e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(a.get());
    return out;
}

// The release tarball's shape: one top folder "kestrava/" with the marker and the program.
inline std::vector<TarEntry> release_tree(const std::string& build_text) {
    return {{TarEntry::Kind::Folder, "kestrava/", "", 0755},
            {TarEntry::Kind::File, "kestrava/kestrava.bundle", "", 0644},
            {TarEntry::Kind::Folder, "kestrava/bin/", "", 0755},
            {TarEntry::Kind::File, "kestrava/bin/kestrava", build_text, 0755}};
}

inline std::string read_update_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stand-in's test update key, whose secret half is in the repository for tests to sign with;
// its public half is what a test build holds as the maker's key.
inline const std::filesystem::path kStandInKeyDir =
    std::filesystem::path(KESTRAVA_SOURCE_DIR) / "tests/service/update-key";

// Signs `file` with the minisign tool and the stand-in's test key ("ED", or "Ed" when `legacy`);
// the signature file's text, or empty when the tool failed.
inline std::string minisign_tool_sign(const std::filesystem::path& file, bool legacy) {
    const std::filesystem::path sig = file.string() + (legacy ? ".legacy" : ".prehashed");
    std::vector<std::string> args = {"minisign", "-S",         "-s", (kStandInKeyDir / "test.key").string(),
                                     "-x",       sig.string(), "-m", file.string()};
    if (legacy) args.emplace_back("-l");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return read_update_file(sig);
}

}  // namespace kestrava::sync::updates::testing
