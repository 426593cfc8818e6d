#include "kestrava/autofill/identities.hpp"

#include <gtest/gtest.h>

#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::autofill {
namespace {

vault::Item login(std::uint8_t n, std::vector<const char*> sites, const char* user = "me",
                  const char* password = "pw") {
    vault::Item item;
    item.id.bytes[15] = n;
    item.title = "Title";
    vault::Login l;
    l.username = user;
    l.password = password;
    for (auto s : sites) l.urls.emplace_back(s);
    item.content = std::move(l);
    return item;
}

TEST(AutofillIdentities, HostsFromSites) {
    struct Case {
        const char* site;
        const char* host;  // "" for none
    };
    const Case cases[] = {
        {"https://www.Example.com/path", "example.com"},
        {"example.com", "example.com"},
        {"HTTP://EXAMPLE.COM:8080", "example.com"},
        {" www.www.a.org ", "a.org"},
        {"localhost:8080", ""},
        {"http://intranet/", ""},
        {"192.168.1.20", "192.168.1.20"},
        {"https://[::1]/", ""},
        {"ftp://files.example.com", ""},
        {"not a site", ""},
    };
    for (const auto& c : cases) {
        const auto host = identity_host(c.site);
        EXPECT_EQ(host.value_or(""), c.host) << c.site;
    }
}

TEST(AutofillIdentities, OneDomainThreeSpellingsGivesOnePassword) {
    std::vector<vault::Item> items{
        login(1, {"https://www.example.com/login", "example.com", "HTTP://EXAMPLE.COM:8080"})};
    const auto ids = build_identities(items);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].kind, IdentityKind::Password);
    EXPECT_EQ(ids[0].where, "example.com");
    EXPECT_EQ(ids[0].record(), "00000000-0000-0000-0000-000000000001");
}

TEST(AutofillIdentities, CodesPasskeysAndOtherKinds) {
    auto with_code = login(2, {"b.org", "a.org"}, "", "");
    std::get<vault::Login>(with_code.content).totp = vault::TotpRecord{};
    auto with_passkey = login(3, {});
    vault::Passkey key;
    key.rp_id = "rp.example";
    key.user_name = "pk";
    key.credential_id = {1, 2};
    std::get<vault::Login>(with_passkey.content).passkeys.push_back(key);
    vault::Item note;
    note.content = vault::SecureNote{};
    std::vector<vault::Item> items{std::move(with_code), std::move(with_passkey), std::move(note)};
    const auto ids = build_identities(items);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].kind, IdentityKind::Code);
    EXPECT_EQ(ids[0].where, "a.org");  // sorted
    EXPECT_EQ(ids[0].user, "Title");   // no user name: the display title
    EXPECT_EQ(ids[1].where, "b.org");
    EXPECT_EQ(ids[2].kind, IdentityKind::Passkey);
    EXPECT_EQ(ids[2].credential_id, (std::vector<std::uint8_t>{1, 2}));
}

TEST(AutofillIdentities, LentItemsGiveTheEntriesOfTheItemsInTheOrderLent) {
    auto with_code = login(2, {"b.org", "a.org"}, "", "");
    std::get<vault::Login>(with_code.content).totp = vault::TotpRecord{};
    auto with_passkey = login(3, {"c.net"});
    vault::Passkey key;
    key.rp_id = "rp.example";
    key.user_name = "pk";
    std::get<vault::Login>(with_passkey.content).passkeys.push_back(key);
    vault::Item note;
    note.content = vault::SecureNote{};
    const std::vector<vault::Item> held{login(1, {"www.example.com", "example.com"}), std::move(with_code),
                                        std::move(with_passkey), std::move(note)};
    struct Case {
        const char* name;
        std::vector<std::size_t> order;  // positions in `held`
    };
    const Case cases[] = {
        {"none", {}},
        {"as held", {0, 1, 2, 3}},
        {"reversed", {3, 2, 1, 0}},
        {"one twice", {2, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const vault::Item*> lent;
        std::vector<vault::Item> copies;
        for (const std::size_t at : c.order) {
            lent.push_back(&held[at]);
            copies.push_back(held[at]);
        }
        EXPECT_EQ(build_identities(std::span<const vault::Item* const>(lent)), build_identities(copies));
    }
}

TEST(AutofillIdentities, ArchivedLoginsArePublished) {
    auto archived = login(4, {"a.com"});
    archived.archived_at = 1700000000000;
    std::vector<vault::Item> items{std::move(archived)};
    EXPECT_EQ(build_identities(items).size(), 1u);
}

TEST(AutofillIdentities, FingerprintFollowsContent) {
    std::vector<vault::Item> items{login(1, {"a.com"}), login(2, {"b.com"})};
    const auto a = identities_fingerprint(build_identities(items));
    EXPECT_EQ(a, identities_fingerprint(build_identities(items)));
    std::get<vault::Login>(items[1].content).username = "other";
    EXPECT_NE(a, identities_fingerprint(build_identities(items)));
    EXPECT_NE(identities_fingerprint({}), a);
}

TEST(AutofillIdentities, SipHashReferenceVectors) {
    // The reference SipHash-2-4 vectors (key 00..0f, messages 00..n-1) check the rounds'
    // arithmetic that the 1-3 variant shares.
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    std::vector<std::uint8_t> msg;
    EXPECT_EQ(siphash(k0, k1, msg, 2, 4), 0x726fdb47dd0e0e31ULL);
    for (std::uint8_t i = 0; i < 8; ++i) msg.push_back(i);
    EXPECT_EQ(siphash(k0, k1, msg, 2, 4), 0x93f5f5799a932462ULL);
}

TEST(AutofillIdentities, FileTextCarriesNoSecret) {
    std::vector<vault::Item> items{login(1, {"a.com"}, "me", "hunter2")};
    const auto text = identities_file_text(build_identities(items));
    EXPECT_EQ(text,
              "{\"identities\":[{\"kind\":\"password\",\"host\":\"a.com\",\"user\":\"me\","
              "\"item\":\"00000000-0000-0000-0000-000000000001\"}]}\n");
}

}  // namespace
}  // namespace kestrava::autofill
