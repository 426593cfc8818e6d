// Shared by the import tests: a real vault behind a SharedVault, a job queue run by hand (so a
// test decides when each background job and its answer happen), small export fixtures and a
// stored-only zip writer for archive fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "temp_folder.hpp"
#include "transfer/import_flow.hpp"

namespace kestrava::testing_support {

// Runs jobs only when told: each job's work, then its answer, in the order started.
struct ManualJobs {
    std::deque<transfer::Job> queue;
    void run(transfer::Job job) { queue.push_back(std::move(job)); }
    // Runs the first waiting job and applies its answer; false when none waited.
    bool step() {
        if (queue.empty()) return false;
        auto job = std::move(queue.front());
        queue.pop_front();
        auto apply = job();
        apply();
        return true;
    }
    void drain() {
        while (step()) {
        }
    }
};

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::uint32_t crc32_of(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zip archive of stored (uncompressed) entries, in the order given.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    std::string central;
    auto u16 = [](std::string& s, std::uint16_t v) {
        s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8));
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, std::uint16_t(v & 0xFFFF)), u16(s, std::uint16_t(v >> 16));
    };
    for (const auto& [name, data] : entries) {
        const auto offset = std::uint32_t(out.size());
        const auto crc = crc32_of(data);
        out += "PK\x03\x04";
        u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
        u32(out, crc), u32(out, std::uint32_t(data.size())), u32(out, std::uint32_t(data.size()));
        u16(out, std::uint16_t(name.size())), u16(out, 0);
        out += name;
        out += data;
        central += "PK\x01\x02";
        u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0), u16(central, 0),
            u16(central, 0);
        u32(central, crc), u32(central, std::uint32_t(data.size())), u32(central, std::uint32_t(data.size()));
        u16(central, std::uint16_t(name.size())), u16(central, 0), u16(central, 0), u16(central, 0),
            u16(central, 0);
        u32(central, 0), u32(central, offset);
        central += name;
    }
    const auto central_offset = std::uint32_t(out.size());
    out += central;
    out += "PK\x05\x06";
    u16(out, 0), u16(out, 0), u16(out, std::uint16_t(entries.size())),
        u16(out, std::uint16_t(entries.size()));
    u32(out, std::uint32_t(central.size())), u32(out, central_offset), u16(out, 0);
    return out;
}

// A 1Password export document with one vault holding the given (title, username) logins.
inline std::string onepux_document(const std::vector<std::pair<std::string, std::string>>& logins) {
    std::string items;
    int n = 0;
    for (const auto& [title, user] : logins) {
        if (!items.empty()) items += ",";
        items +=
            R"({"uuid":"u)" + std::to_string(n++) +
            R"(","favIndex":0,"createdAt":1700000000,"updatedAt":1700000000,"state":"active","categoryUuid":"001","details":{"loginFields":[{"value":")" +
            user +
            R"(","name":"username","fieldType":"T","designation":"username"},{"value":"pw","name":"password","fieldType":"P","designation":"password"}],"notesPlain":"","sections":[]},"overview":{"title":")" +
            title + R"(","url":"https://example.com","tags":[]}})";
    }
    return R"({"accounts":[{"vaults":[{"attrs":{"name":"Private"},"items":[)" + items + "]}]}]}";
}

inline constexpr std::string_view kCsvHeader = "name,url,username,password\n";

// A CSV export of n logins "Site i" / "user i".
inline std::string csv_of(int n, int first = 0) {
    std::string text(kCsvHeader);
    for (int i = first; i < first + n; ++i)
        text += "Site " + std::to_string(i) + ",https://site" + std::to_string(i) + ".example,user " +
                std::to_string(i) + ",pw" + std::to_string(i) + "\n";
    return text;
}

// A real vault file, unlocked, held the way the session holds it.
struct VaultHolder {
    TempFolder folder;
    vault::db::testing::RealAccount account = vault::db::testing::make_real_account("correct horse");
    std::shared_ptr<vault::db::SharedVault> shared = std::make_shared<vault::db::SharedVault>();

    VaultHolder() {
        auto v = vault::db::testing::set_up_vault(folder.path() / "vault.sqlite", account);
        if (!v) {
            ADD_FAILURE() << v.error().message();
            std::abort();
        }
        shared->install(std::move(*v));
    }
    std::vector<vault::Item> live() {
        auto items = shared->with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        EXPECT_TRUE(items.has_value());
        return items ? std::move(*items) : std::vector<vault::Item>{};
    }
};

}  // namespace kestrava::testing_support
