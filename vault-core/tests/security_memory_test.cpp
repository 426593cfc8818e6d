// After a security report is dropped, neither the fingerprint key nor a password's fingerprint
// is left anywhere in the process's writable memory (heap, stacks, data): both live only in
// zeroing buffers. The test keeps its own copies masked, so that they never match themselves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "db_real_vault.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/security/vault_security.hpp"

namespace kestrava::vault {
namespace {

using db::testing::item_of;

constexpr std::uint8_t kMask = 0x5A;

// Bytes kept XOR-masked: the test's copy never equals the secret it stands for.
struct Masked {
    std::vector<std::uint8_t> bytes;
    static Masked of(std::string_view plain) {
        Masked m;
        for (char c : plain) m.bytes.push_back(static_cast<std::uint8_t>(c) ^ kMask);
        return m;
    }
    void append_to(SecretBytes& out) const {
        for (auto b : bytes) out.push_back(static_cast<std::uint8_t>(b ^ kMask));
    }
    void append_to(SecretString& out) const {
        for (auto b : bytes) out.push_back(static_cast<char>(b ^ kMask));
    }
    // The second half: a freed block's first bytes may be taken by the allocator's own records,
    // so a lost copy is looked for by its tail.
    Masked tail() const {
        Masked m;
        m.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), bytes.end());
        return m;
    }
    bool at(const std::uint8_t* p) const {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (static_cast<std::uint8_t>(p[i] ^ kMask) != bytes[i]) return false;
        }
        return true;
    }
};

// The fingerprint of `password` under `key` (the report's own rule), masked as it is made.
Masked masked_fingerprint(const Masked& key, const Masked& password) {
    SecretString k, p;
    key.append_to(k);
    password.append_to(p);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(k.data()), k.size());
    static constexpr std::string_view kLabel = "kestrava/password-fingerprint/v1";
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kLabel.data()),
                                  kLabel.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(p.data()), p.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    static constexpr char kHex[] = "0123456789abcdef";
    Masked out;
    for (int i = 0; i < 16; ++i) {
        out.bytes.push_back(static_cast<std::uint8_t>(kHex[mac[i] >> 4] ^ kMask));
        out.bytes.push_back(static_cast<std::uint8_t>(kHex[mac[i] & 0xf] ^ kMask));
    }
    sodium_memzero(mac, sizeof mac);
    sodium_memzero(&state, sizeof state);
    return out;
}

// Where in the writable memory of this process the masked bytes occur, as "address (region)".
std::vector<std::string> found_in_memory(const std::vector<const Masked*>& wanted) {
    constexpr std::size_t kChunk = 1 << 20;
    auto* buffer = static_cast<std::uint8_t*>(
        mmap(nullptr, kChunk + 64, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(buffer, MAP_FAILED);
    const auto own = reinterpret_cast<std::uintptr_t>(buffer);
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        const auto dash = range.find('-');
        const std::uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The sanitizer's shadow reservations span terabytes and hold no program data.
        if (begin == own || end - begin > (std::uintptr_t(1) << 34)) continue;
        for (std::uintptr_t at = begin; at < end; at += kChunk) {
            // Overlap the chunks so that a match across a boundary is seen.
            const std::size_t len = std::min<std::uintptr_t>(kChunk + 64, end - at);
            const ssize_t n = pread(mem, buffer, len, static_cast<off_t>(at));
            if (n <= 0) break;
            for (const Masked* m : wanted) {
                if (static_cast<std::size_t>(n) < m->bytes.size()) continue;
                const int first = m->bytes[0] ^ kMask;
                const std::size_t last = static_cast<std::size_t>(n) - m->bytes.size();
                for (std::size_t i = 0; i <= last; ++i) {
                    const void* hit = std::memchr(buffer + i, first, last + 1 - i);
                    if (hit == nullptr) break;
                    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buffer);
                    if (m->at(buffer + i)) {
                        std::ostringstream where;
                        where << std::hex << (at + i) << " in " << line;
                        found.push_back(where.str());
                    }
                }
            }
        }
    }
    ::close(mem);
    sodium_memzero(buffer, kChunk + 64);
    munmap(buffer, kChunk + 64);
    return found;
}

TEST(SecurityMemory, DroppedReportLeavesNoFingerprintOrKey) {
    db::testing::TempDir dir;
    auto account = db::testing::make_real_account("correct horse");
    auto opened = db::testing::set_up_vault(dir.path() / "vault.sqlite", account);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    db::OpenVault& vault = *opened;

    // A marker password and fingerprint key, never held plain by the test.
    const Masked key = Masked::of("Q2FuYXJ5LWZpbmdlcnByaW50");
    const Masked password = Masked::of("Marker-Password-7rY#q2!v");
    const Masked fingerprint = masked_fingerprint(key, password);
    const Masked key_tail = key.tail();
    const Masked fingerprint_tail = fingerprint.tail();

    for (std::uint8_t seed : {1, 2}) {
        Login login;
        password.append_to(login.password);
        Item item = new_item(std::move(login), 1700000000000);
        item.id = item_of(seed);
        ASSERT_TRUE(db::save_item(vault, item).has_value());
    }
    {
        SecretBytes record;
        record.reserve(256);
        const auto put = [&record](std::string_view plain) {
            record.insert(record.end(), plain.begin(), plain.end());
        };
        put(R"({"salt":")");
        key.append_to(record);
        put(R"(","breach_check":true,"breaches":{")");
        fingerprint.append_to(record);
        put(R"(":{"count":3}},"dismissed":[{"item_id":")" + item_id_text(item_of(2)) +
            R"(","kind":"reused","basis":")");
        fingerprint.append_to(record);
        put(R"("}]})");
        ASSERT_TRUE(db::store_record(vault, kSecurityRecordName, record).has_value());
    }
    ASSERT_TRUE(found_in_memory({&key_tail, &fingerprint_tail}).empty()) << "the set-up itself left a copy";

    {
        const SecurityReport report = build_security_report(vault, 1796169600000);
        std::size_t breached = 0, reused = 0, dismissed = 0;
        for (const auto& a : report.alerts) {
            breached += a.kind == AlertKind::Breached && a.breach_count == 3;
            reused += a.kind == AlertKind::Reused;
            dismissed += a.dismissed;
        }
        // The report did compute the fingerprint under the key: it matched the stored result
        // and the stored dismissal.
        EXPECT_EQ(breached, 2u);
        EXPECT_EQ(reused, 2u);
        EXPECT_EQ(dismissed, 1u);
        auto item = db::read_live_item(vault, item_of(1));
        ASSERT_TRUE(item.has_value());
        const auto findings = item_security_findings(vault, *item, 1796169600000);
        ASSERT_FALSE(findings.empty());
        // While the findings live, the scan sees their fingerprint: it would see a lost copy.
        EXPECT_FALSE(found_in_memory({&fingerprint_tail}).empty());
    }
    const auto left = found_in_memory({&key_tail, &fingerprint_tail});
    EXPECT_TRUE(left.empty()) << left.size() << " copies, first at " << left.front();
}

}  // namespace
}  // namespace kestrava::vault
