/*
 * Checks how vault items become autofill identities, and how a list of identities is hashed,
 * written as text and packed. One builder makes login items that pass through build_identities;
 * the other makes identities directly, so that the packing cases can choose each text and byte
 * themselves. Results are compared as whole lists, as fingerprints or as exact file text. The
 * packed form is measured against the flat one: parts joined in order must give the same
 * fingerprint and text as one list holding the same identities. The tests share no state and can
 * run in any order.
 */
#include "kestrava/autofill/identities.hpp"

#include <gtest/gtest.h>

#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::autofill {
namespace {

// `n` lands in the last of the id's sixteen bytes, so login(1, ...) has the id text
// "00000000-0000-0000-0000-000000000001" that later expectations spell out. The title is the same
// for each login, which lets a test recognise it when it stands in for a missing user name.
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
        // value_or("") folds "no host" into the empty text of the table, so this comparison does
        // not tell a missing host from an empty one.
        EXPECT_EQ(host.value_or(""), c.host) << c.site;
    }
}

TEST(AutofillIdentities, OneDomainThreeSpellingsGivesOnePassword) {
    std::vector<vault::Item> items{
        login(1, {"https://www.example.com/login", "example.com", "HTTP://EXAMPLE.COM:8080"})};
    // The three sites reduce to the same host, and one login must give one password entry per
    // host, not one per spelling.
    const auto ids = build_identities(items);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].kind, IdentityKind::Password);
    EXPECT_EQ(ids[0].where, "example.com");
    EXPECT_EQ(ids[0].record(), "00000000-0000-0000-0000-000000000001");
}

TEST(AutofillIdentities, CodesPasskeysAndOtherKinds) {
    // With an empty password and a code set, this login must give code entries alone, one for each
    // of its two hosts.
    auto with_code = login(2, {"b.org", "a.org"}, "", "");
    std::get<vault::Login>(with_code.content).totp = vault::TotpRecord{};
    // The password "pw" is set here, but without a site there is no host to publish it under. The
    // passkey still counts because its place comes from rp_id.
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
    // Two codes from the first login, one passkey from the second and nothing from the note: 2 + 1
    // + 0 = 3.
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
    // The items stay put in this const vector while pointers to them are lent out below; the
    // pointers are good only as long as it lives.
    const std::vector<vault::Item> held{login(1, {"www.example.com", "example.com"}), std::move(with_code),
                                        std::move(with_passkey), std::move(note)};
    struct Case {
        const char* name;
        std::vector<std::size_t> order;  // positions in `held`
    };
    // The orders cover an empty loan, a changed order and a repeat. For {2, 0, 2} the same address
    // is lent twice and must count just as two equal copies do.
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
        // The explicit span of pointers picks the overload for lent items; the copies go through
        // the one for items held by value. Comparing whole lists checks the order of the entries
        // as well as their content.
        EXPECT_EQ(build_identities(std::span<const vault::Item* const>(lent)), build_identities(copies));
    }
}

TEST(AutofillIdentities, ArchivedLoginsArePublished) {
    auto archived = login(4, {"a.com"});
    // An archive time is the only thing that sets this item apart from a plain login, and it must
    // not remove the entry.
    archived.archived_at = 1700000000000;
    std::vector<vault::Item> items{std::move(archived)};
    EXPECT_EQ(build_identities(items).size(), 1u);
}

TEST(AutofillIdentities, FingerprintFollowsContent) {
    std::vector<vault::Item> items{login(1, {"a.com"}), login(2, {"b.com"})};
    const auto a = identities_fingerprint(build_identities(items));
    // The list is built anew for the second fingerprint, so equality shows that it depends on the
    // content and not on where the list lies in memory.
    EXPECT_EQ(a, identities_fingerprint(build_identities(items)));
    std::get<vault::Login>(items[1].content).username = "other";
    EXPECT_NE(a, identities_fingerprint(build_identities(items)));
    // An empty list must also be distinguishable from a filled one.
    EXPECT_NE(identities_fingerprint({}), a);
}

TEST(AutofillIdentities, SipHashReferenceVectors) {
    // The reference SipHash-2-4 vectors (key 00..0f, messages 00..n-1) check the rounds'
    // arithmetic that the 1-3 variant shares.
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    std::vector<std::uint8_t> msg;
    EXPECT_EQ(siphash(k0, k1, msg, 2, 4), 0x726fdb47dd0e0e31ULL);
    // Eight bytes fill exactly one message word, so this vector also runs the rounds for a full
    // word, which the empty message above never reaches.
    for (std::uint8_t i = 0; i < 8; ++i) msg.push_back(i);
    EXPECT_EQ(siphash(k0, k1, msg, 2, 4), 0x93f5f5799a932462ULL);
}

TEST(AutofillIdentities, FileTextCarriesNoSecret) {
    std::vector<vault::Item> items{login(1, {"a.com"}, "me", "hunter2")};
    const auto text = identities_file_text(build_identities(items));
    // Comparing the complete text, final newline included, means that an added member of any kind
    // fails the test, not just one holding the password.
    EXPECT_EQ(text,
              "{\"identities\":[{\"kind\":\"password\",\"host\":\"a.com\",\"user\":\"me\","
              "\"item\":\"00000000-0000-0000-0000-000000000001\"}]}\n");
}

// Both ends of the id are non-zero, so an id that is cut short or reversed shows up in the
// comparisons. The identities of one inner list below share one `item` number, because unpack
// gives them all the single id it is handed.
Identity identity(IdentityKind kind, std::string where, std::string user, std::uint8_t item,
                  std::vector<std::uint8_t> credential_id = {}, std::vector<std::uint8_t> user_handle = {}) {
    vault::ItemId id;
    id.bytes[0] = 0xA0;
    id.bytes[15] = item;
    return {kind, std::move(where), std::move(user), std::move(credential_id), std::move(user_handle), id};
}

TEST(AutofillIdentities, PackedPartsSayByteForByteWhatTheirListSays) {
    std::vector<std::uint8_t> every_byte(300);
    // Because 7 is odd, i * 7 modulo 256 takes each byte value once in the first 256 steps; the
    // last 44 entries repeat the start.
    for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<std::uint8_t>(i * 7);
    struct Case {
        const char* name;
        std::vector<std::vector<Identity>> items;  // each item's identities
    };
    const Case cases[] = {
        {"none", {}},
        {"one password", {{identity(IdentityKind::Password, "a.com", "me", 1)}}},
        {"a password and a code on two hosts",
         {{identity(IdentityKind::Password, "a.org", "ana", 2),
           identity(IdentityKind::Code, "a.org", "ana", 2),
           identity(IdentityKind::Password, "b.org", "ana", 2),
           identity(IdentityKind::Code, "b.org", "ana", 2)}}},
        {"empty texts", {{identity(IdentityKind::Password, "", "", 3)}}},
        // Lengths past one and two bytes of their length's encoding.
        {"long texts",
         {{identity(IdentityKind::Password, std::string(127, 'h') + ".com", std::string(128, 'u'), 4),
           identity(IdentityKind::Code, std::string(20'000, 'w'), std::string(16'383, 'l'), 4)}}},
        {"quotes, escapes and other scripts",
         {{identity(IdentityKind::Password, "xn--bcher-kva.example", "a\"b\\c\x01\u00e9\u6f22", 5)}}},
        {"passkeys with every byte value",
         {{identity(IdentityKind::Passkey, "rp.example", "pk", 6, every_byte, {0x00, 0x80, 0xFF}),
           identity(IdentityKind::Passkey, "rp.example", "", 6, {}, {})}}},
        {"many items, the same texts each",
         {{identity(IdentityKind::Password, "same.example", "same", 7)},
          {},
          {identity(IdentityKind::Password, "same.example", "same", 8)},
          {identity(IdentityKind::Password, "same.example", "same", 7)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Identity> joined;
        std::vector<PackedPart> parts;
        for (const auto& one : c.items) {
            joined.insert(joined.end(), one.begin(), one.end());
            // An item without identities has no entry to take an id from, so its part gets a
            // default id and must still unpack to an empty list.
            const vault::ItemId item = one.empty() ? vault::ItemId{} : one.front().item;
            parts.push_back({item, PackedIdentities(one)});
            EXPECT_EQ(parts.back().identities.empty(), one.empty());
            EXPECT_EQ(parts.back().identities.unpack(item), one);
        }
        // Parts are joined in order with no trace of the borders between them, so the empty part
        // in the last case must leave both results unchanged.
        EXPECT_EQ(identities_fingerprint_in_parts(parts), identities_fingerprint(joined));
        EXPECT_EQ(identities_file_text_in_parts(parts), identities_file_text(joined));
        // A copy shares the block and outlives the one it was made from.
        std::vector<PackedPart> copies;
        {
            // Once `parts` is cleared and `held` leaves its scope, the parts in `copies` are the
            // last owners of the packed data that is read below.
            const auto held = parts;
            copies = held;
            parts.clear();
        }
        EXPECT_EQ(identities_file_text_in_parts(copies), identities_file_text(joined));
    }
}

}  // namespace
}  // namespace kestrava::autofill
