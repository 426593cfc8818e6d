// The reload over a real vault.sqlite: access fields, entry fields, order, icons, received
// marks and notices, failures and the locked vault.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "command/selection.hpp"
#include "command/vault_snapshot.hpp"
#include "command_test_support.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/security/vault_security.hpp"
#include "syncing/sync_state.hpp"
#include "temp_folder.hpp"
#include "test_now.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;
namespace db = vault::db;

const db::Id16 kMe = test_id16(0xa0);
const db::Id16 kBob = test_id16(0xb0);
const db::Id16 kSpace = test_id16(0xc0);

// A site icon of a media type; PNG bytes are a real 1x1 image.
vault::SiteIcon site_icon(std::string site, std::string media_type, std::int64_t fetched_at = 1) {
    static const std::uint8_t png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                       0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                       0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                                       0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                       0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                                       0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    vault::SiteIcon icon;
    icon.site = std::move(site);
    icon.media_type = std::move(media_type);
    icon.data.assign(std::begin(png), std::end(png));
    icon.fetched_at = fetched_at;
    return icon;
}

class Snapshot : public ::testing::Test {
  protected:
    void SetUp() override { shared.install(make_unlocked_vault(dir / "vault.sqlite", kMe)); }

    template <typename F>
    void in_vault(F&& f) {
        auto r = shared.with_unlocked([&](db::OpenVault& v) -> db::VaultResult<void> {
            f(v);
            return {};
        });
        ASSERT_TRUE(r.has_value());
    }
    void save(const vault::Item& item) {
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::save_item(v, item).has_value()); });
    }
    struct Row {
        vault::ItemId id{};
        vault::OwnerKind owner_kind = vault::OwnerKind::User;
        db::Id16 owner = kMe;
        vault::GranteeKind grantee_kind = vault::GranteeKind::User;
        db::Id16 grantee = kMe;
        vault::ShareLevel level = vault::ShareLevel::Manage;
        std::uint32_t access_count = 1;
        bool owner_deleted = false;
        std::int64_t updated_at = 0;
        db::Id16 granted_by = kMe;
    };
    void server_row(const Row& r) {
        db::ServerItemRow row;
        row.id = r.id;
        row.version = 1;
        row.owner = {r.owner_kind, r.owner};
        row.grantee = {r.grantee_kind, r.grantee};
        row.level = r.level;
        row.permission = r.level;
        row.access_count = r.access_count;
        row.owner_deleted = r.owner_deleted;
        row.updated_at = r.updated_at;
        row.granted_by = r.granted_by;
        row.wrapped_key.ciphertext.assign(48, 0x5a);
        row.ciphertext.assign(40, 0x6b);
        in_vault([&](db::OpenVault& v) {
            auto stored = db::store_server_item(v, row, true);
            ASSERT_TRUE(stored.has_value()) << stored.error().message();
        });
    }
    void reload() {
        ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
        ctx.now = [] { return kFixedNowMs; };
        if (sequential) ctx.runner = {};
        reload_vault(state, ctx);
    }
    const VaultEntry& entry(std::string_view title) {
        for (const auto& e : state.entries)
            if (e.title == title) return e;
        ADD_FAILURE() << "no entry " << title;
        static VaultEntry none;
        return none;
    }
    std::optional<std::set<vault::ItemId>> received_marks() {
        std::optional<std::set<vault::ItemId>> out;
        in_vault([&](db::OpenVault& v) {
            auto read = load_received_marks(v);
            ASSERT_TRUE(read.has_value());
            out = *read;
        });
        return out;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& e : state.entries) out.push_back(e.title);
        return out;
    }

    TempFolder dir;
    db::SharedVault shared;
    globals::Globals globals;
    FakeOutside outside;
    CommandState state;
    bool sequential = false;  // build the entries on this thread alone
};

TEST_F(Snapshot, AccessFields) {
    struct Case {
        const char* name;
        std::optional<Row> row;
        bool mine, in_space, received, shared, owner_deleted, can_manage, can_edit;
    };
    const Case cases[] = {
        {"no server row", std::nullopt, true, false, false, false, false, true, true},
        {"own, shared with others", Row{.access_count = 2}, true, false, false, true, false, true, true},
        {"owned by a space, granted to me",
         Row{.owner_kind = vault::OwnerKind::Space, .owner = kSpace, .access_count = 3}, false, true, false,
         false, false, true, true},
        {"received at view level", Row{.owner = kBob, .level = vault::ShareLevel::View}, false, false, true,
         false, false, false, false},
        {"received through a group",
         Row{.owner = kBob,
             .grantee_kind = vault::GranteeKind::Group,
             .grantee = kSpace,
             .level = vault::ShareLevel::Edit},
         false, false, false, false, false, false, true},
        {"owner deleted", Row{.owner = kBob, .level = vault::ShareLevel::Manage, .owner_deleted = true},
         false, false, true, false, true, false, false},
    };
    std::uint8_t seed = 1;
    for (const auto& c : cases) {
        vault::Item item = login_item(seed, c.name);
        save(item);
        if (c.row) {
            Row r = *c.row;
            r.id = item.id;
            server_row(r);
        }
        ++seed;
    }
    reload();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VaultEntry& e = entry(c.name);
        EXPECT_EQ(e.mine, c.mine);
        EXPECT_EQ(e.in_space, c.in_space);
        if (c.in_space) {
            EXPECT_EQ(e.space_id, kSpace);
        }
        EXPECT_EQ(e.received, c.received);
        EXPECT_EQ(e.shared, c.shared);
        EXPECT_EQ(e.owner_deleted, c.owner_deleted);
        EXPECT_EQ(e.can_manage, c.can_manage);
        EXPECT_EQ(e.can_edit, c.can_edit);
    }
}

TEST_F(Snapshot, MainFieldAndSubtitleOfEachKind) {
    save(login_item(1, "with password", "ana"));
    save(login_item(2, "site only", "", {"https://Shop.Example.com/login"}, ""));
    vault::Item provider = login_item(3, "provider", "", {}, "");
    std::get<vault::Login>(provider.content).sign_ins.push_back({vault::SecretString("google"), {}});
    save(provider);
    save(note_item(4, "note"));
    save(card_item(5, "card", "  ana silva ", "4111 1111 1111 1111"));
    vault::Identity identity;
    identity.tax_id = vault::SecretString("123-45");
    vault::Item id_item = vault::new_item(vault::Boxed<vault::Identity>(identity), 1);
    id_item.title = vault::SecretString("identity");
    save(id_item);
    vault::ApiKey key;
    key.key_id = vault::SecretString("AKIA1");
    vault::Item key_item = vault::new_item(key, 1);
    key_item.title = vault::SecretString("api");
    save(key_item);
    vault::AccountCode account;
    account.email = vault::SecretString("ana@example.com");
    vault::Item account_item = vault::new_item(account, 1);
    account_item.title = vault::SecretString("account");
    save(account_item);
    for (const char* pw : {"", "secret"}) {
        vault::Wifi wifi;
        wifi.ssid = vault::SecretString("home-net");
        wifi.password = vault::SecretString(pw);
        vault::Item w = vault::new_item(wifi, 1);
        w.title = vault::SecretString(std::string("wifi ") + (*pw ? "locked" : "open"));
        save(w);
    }
    reload();
    struct Case {
        const char* title;
        std::uint8_t kind, main_field;
        std::string subtitle;
        bool monospace;
    };
    const Case cases[] = {
        {"with password", 0, 1, "ana", false},
        {"site only", 0, 0, "shop.example.com", false},
        {"note", 1, 34, "", false},
        {"card", 2, 5, "ANA SILVA", false},
        {"identity", 3, 9, "123-45", true},
        {"api", 4, 21, "AKIA1", true},
        {"account", 5, 25, "ana@example.com", false},
        {"wifi open", 6, 26, "home-net", false},
        {"wifi locked", 6, 1, "home-net", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const VaultEntry& e = entry(c.title);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.main_field, c.main_field);
        EXPECT_EQ(e.subtitle, c.subtitle);
        EXPECT_EQ(e.subtitle_monospace, c.monospace);
    }
    EXPECT_EQ(entry("card").masked_card_number, "•••• 1111");
    EXPECT_EQ(entry("card").card_issuer, 0);
    EXPECT_EQ(entry("card").search_text, "card ana silva •••• 1111");
    EXPECT_EQ(entry("note").card_issuer, 255);
    EXPECT_EQ(entry("provider").provider_name, std::optional<std::string>("Google"));
    EXPECT_FALSE(entry("with password").provider_name.has_value());
    EXPECT_EQ(entry("site only").search_text, "site only shop.example.com  https://shop.example.com/login");
}

TEST(FirstSiteHost, PicksTheFirstWebsite) {
    struct Case {
        const char* name;
        std::vector<std::string> websites;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"bare host with a trailing blank", {"", "example.com "}, "example.com"},
        {"http before https", {"http://a.example", "https://b.example"}, std::nullopt},
        {"a port", {"https://example.com:8443/x"}, "example.com:8443"},
        {"the default port", {"https://example.com:443/"}, "example.com"},
        {"capitals", {"https://WWW.Example.COM"}, "www.example.com"},
        {"nothing", {"   "}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vault::SecretString> w;
        for (const auto& s : c.websites) w.emplace_back(s);
        EXPECT_EQ(vault::first_site_host(w), c.host);
    }
}

TEST_F(Snapshot, SpacesComeFromTheCachedSpaceRecords) {
    save(login_item(1, "one"));
    struct Row {
        const char* kind;
        int id;
        const char* json;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::string> labels;
        std::string error_line;
    };
    const Case cases[] = {
        {"none cached", {}, {}, ""},
        {"by lower-case name and stable, groups left out",
         {{"space", 1, R"({"name":"Zeta"})"},
          {"space", 2, R"({"name":"beta"})"},
          {"group", 5, R"({"name":"aaa"})"},
          {"space", 3, R"({"name":"Beta"})"},
          {"space", 4, R"({"name":"alpha"})"}},
         {"alpha", "beta", "Beta", "Zeta"},
         ""},
        {"one unreadable record fails the whole read",
         {{"space", 1, R"({"name":"Zeta"})"}, {"space", 2, R"({"title":"beta"})"}},
         {},
         "kestrava: could not read the spaces: a cached space record is not readable\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        in_vault([&](db::OpenVault& v) {
            ASSERT_TRUE(v.connection.exec("DELETE FROM server_circles").has_value());
            for (const auto& r : c.rows) {
                auto st = v.connection.prepare("INSERT INTO server_circles VALUES (?, ?, ?)");
                ASSERT_TRUE(st.has_value());
                const db::Id16 id = test_id16(r.id);
                ASSERT_TRUE(st->bind_text(1, r.kind).has_value());
                ASSERT_TRUE(st->bind_blob(2, id).has_value());
                ASSERT_TRUE(st->bind_text(3, r.json).has_value());
                ASSERT_TRUE(st->run().has_value());
            }
        });
        ::testing::internal::CaptureStderr();
        reload();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error_line);
        std::vector<std::string> labels;
        for (const auto& l : state.space_labels) labels.push_back(l.name);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(state.entries.size(), 1u) << "the items load whatever the spaces do";
    }
}

TEST_F(Snapshot, EntriesBuiltOnLentThreadsMatchTheSequentialOnes) {
    // More rows than one task takes, with repeated titles so that the order's stability shows.
    std::vector<vault::Item> items;
    for (int i = 0; i < 700; ++i) {
        vault::Item item = login_item(0, "t" + std::to_string((i * 37) % 90), "u" + std::to_string(i),
                                      {"https://s" + std::to_string(i % 13) + ".example"});
        item.id.bytes[0] = static_cast<std::uint8_t>(i & 0xff);
        item.id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
        items.push_back(std::move(item));
    }
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::save_items(v, items, std::nullopt).has_value()); });
    const auto fields = [](const CommandState& s) {
        std::vector<std::string> out;
        for (const auto& e : s.entries)
            out.push_back(e.title + "|" + e.username + "|" + e.search_text + "|" +
                          vault::item_id_text(e.item_id));
        return out;
    };
    sequential = true;
    reload();
    const auto expected = fields(state);
    ASSERT_EQ(expected.size(), 700u);
    sequential = false;
    for (int round = 0; round < 2; ++round) {  // a fresh state, then one whose entries are reused
        SCOPED_TRACE(round);
        if (round == 0) state = CommandState{};
        reload();
        EXPECT_EQ(fields(state), expected);
        EXPECT_EQ(state.search_index.size(), 700u);
    }
}

// Everything a reload derives from the vault, as text, so two snapshots compare field by field.
std::vector<std::string> snapshot_fields(const CommandState& s, const globals::Globals& globals) {
    std::vector<std::string> out;
    for (const auto& e : s.entries) {
        std::string line = vault::item_id_text(e.item_id) + "|" + e.title + "|" + e.subtitle + "|" +
                           e.username + "|" + e.masked_card_number + "|" + e.folded_title + "|" +
                           e.search_text + "|" + e.provider_name.value_or("-") + "|" +
                           std::to_string(e.updated_at) + "|" + std::to_string(e.trashed_at.value_or(-1));
        for (const auto& list : {&e.websites, &e.passkey_sites, &e.tags, &e.folded_tags})
            for (const auto& t : *list) line += "," + t;
        for (const auto& site : e.sites) line += ";" + site.host;
        for (bool flag :
             {e.mine, e.in_space, e.received, e.shared, e.archived, e.trashed, e.owner_deleted, e.can_manage,
              e.can_edit, e.subtitle_monospace, e.favorite, e.has_totp, e.icon != nullptr})
            line += flag ? '1' : '0';
        line += "|" + std::to_string(e.kind) + "/" + std::to_string(e.main_field) + "/" +
                std::to_string(e.card_issuer);
        out.push_back(std::move(line));
    }
    for (std::size_t i = 0; i < s.search_index.size(); ++i)
        out.push_back("index " + std::string(s.search_index.text(i)) + "|" +
                      std::to_string(s.search_index.marks[i]));
    out.push_back("issues " + std::to_string(s.security_issue_count));
    const auto* reuse = globals.try_get<PasswordReuse>();
    if (reuse != nullptr && reuse->index != nullptr) {
        std::vector<std::string> counts;
        for (const auto& [item, fingerprint] : reuse->index->by_item)
            counts.push_back("reuse " + item + " " +
                             std::to_string(reuse->index->by_fingerprint.at(fingerprint)));
        std::sort(counts.begin(), counts.end());
        out.insert(out.end(), counts.begin(), counts.end());
    }
    return out;
}

TEST_F(Snapshot, AReloadAfterAChangeMatchesAFreshOne) {
    // The reloaded state keeps the entries of unchanged rows; after each change it must hold
    // exactly what a reload into an empty state finds.
    save(login_item(1, "one", "ana", {"https://one.example"}, "shared-secret"));
    save(login_item(2, "two", "bob", {"https://two.example"}, "shared-secret"));
    save(login_item(3, "three", "", {"https://three.example"}, "Unique-Long-Password-3!x"));
    save(note_item(4, "note"));
    save(card_item(5, "card", "ana silva", "4111 1111 1111 1111"));
    reload();
    const auto edit = [&](std::uint8_t seed, auto&& change) {
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(seed));
            ASSERT_TRUE(item.has_value());
            change(*item);
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"new item",
         [&] { save(login_item(6, "Alpha", "cy", {"https://six.example"}, "Six-Long-Password-6!x")); }},
        {"edited title moves the row",
         [&] { edit(3, [](vault::Item& i) { i.title = vault::SecretString("zulu"); }); }},
        {"edited website",
         [&] {
             edit(1, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).urls[0] = vault::SecretString("x.test");
             });
         }},
        {"trashed",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(2), 77)); }); }},
        {"restored",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_restored(v, test_id(2))); }); }},
        {"archived", [&] { edit(4, [](vault::Item& i) { i.archived_at = 99; }); }},
        {"favorite", [&] { edit(5, [](vault::Item& i) { i.favorite = true; }); }},
        {"reused password added",
         [&] {
             edit(3, [](vault::Item& i) { std::get<vault::Login>(i.content).password = "shared-secret"; });
         }},
        {"reused password removed",
         [&] {
             edit(1, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Other-Long-Password-1!y";
             });
         }},
        {"shared by a server row alone", [&] { server_row({.id = test_id(6), .access_count = 2}); }},
        {"received at view level",
         [&] { server_row({.id = test_id(3), .owner = kBob, .level = vault::ShareLevel::View}); }},
        {"purged", [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(5))); }); }},
        {"no change", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        reload();
        const auto kept = snapshot_fields(state, globals);
        CommandState fresh;
        std::swap(fresh, state);
        reload();
        EXPECT_EQ(kept, snapshot_fields(state, globals));
        std::swap(fresh, state);  // the next round reloads over the kept entries again
    }
}

TEST_F(Snapshot, AReloadOverThePreviousOneMatchesAColdOne) {
    // A reload over the previous snapshot keeps what its unchanged rows gave (entries, their
    // order, the published reuse index); after each change it must hold what a reload into a
    // fresh state with nothing published finds. More rows than one task takes, with titles and
    // passwords that repeat, so that ties and reuse counts show.
    std::vector<vault::Item> items;
    for (int i = 0; i < 600; ++i) {
        vault::Item item = login_item(0, "t" + std::to_string(i % 50), "u" + std::to_string(i), {},
                                      "Shared-Long-Password-" + std::to_string(i % 300) + "!x");
        item.id.bytes[0] = static_cast<std::uint8_t>(i & 0xff);
        item.id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
        items.push_back(std::move(item));
    }
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::save_items(v, items, std::nullopt).has_value()); });
    save(login_item(1, "twin", "first", {}, "Twin-Long-Password-1!x"));
    save(login_item(2, "twin", "second", {}, "Twin-Long-Password-2!x"));
    vault::ApiKey key;
    key.key_id = vault::SecretString("AKIA1");
    // Outside the expiring window today, inside it tomorrow.
    key.expires_at = kFixedNowMs + vault::kExpiringSoonWindow + vault::kMillisPerDay / 2;
    vault::Item api = vault::new_item(std::move(key), 1'700'000'000'003);
    api.id = test_id(3);
    api.title = vault::SecretString("api");
    save(api);

    std::int64_t now = kFixedNowMs;
    const auto reload_into = [&](CommandState& s, globals::Globals& g) {
        ReloadContext ctx{.vault = shared, .globals = g, .outside = outside, .texts = english_texts()};
        ctx.now = [&now] { return now; };
        reload_vault(s, ctx);
    };
    const auto fields = [](const CommandState& s, const globals::Globals& g) {
        auto out = snapshot_fields(s, g);
        for (const auto& id : s.security_issue_items) out.push_back("issue " + vault::item_id_text(id));
        return out;
    };
    const auto edit = [&](const vault::ItemId& id, auto&& change) {
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, id);
            ASSERT_TRUE(item.has_value());
            change(*item);
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
    };
    const auto password = [](std::string text) {
        return [text](vault::Item& i) {
            std::get<vault::Login>(i.content).password = vault::SecretString(text);
        };
    };
    reload_into(state, globals);
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"no change", [] {}},
        {"edited title",
         [&] { edit(items[10].id, [](vault::Item& i) { i.title = vault::SecretString("moved"); }); }},
        {"edited to a title others have",
         [&] { edit(items[11].id, [](vault::Item& i) { i.title = vault::SecretString("t3"); }); }},
        {"trashed, behind the entry of the same title",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(1), 77)); }); }},
        {"restored",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_restored(v, test_id(1))); }); }},
        {"purged",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, items[20].id)); }); }},
        {"new item", [&] { save(login_item(4, "t7", "new", {}, "Shared-Long-Password-5!x")); }},
        {"reused password added", [&] { edit(test_id(2), password("Twin-Long-Password-1!x")); }},
        {"reused password removed", [&] { edit(items[30].id, password("Alone-Long-Password-30!x")); }},
        {"archived", [&] { edit(items[40].id, [](vault::Item& i) { i.archived_at = 99; }); }},
        {"an alert ignored",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 ASSERT_TRUE(vault::dismiss_security_alert(v, items[50].id, vault::AlertKind::Reused, now));
             });
         }},
        {"the day changes", [&] { now += vault::kMillisPerDay; }},
        {"most rows saved again",
         [&] {
             for (auto& item : items) item.updated_at += 1;
             items.erase(items.begin() + 20);  // the purged one
             in_vault(
                 [&](db::OpenVault& v) { ASSERT_TRUE(db::save_items(v, items, std::nullopt).has_value()); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        reload_into(state, globals);
        CommandState cold_state;
        globals::Globals cold_globals;
        reload_into(cold_state, cold_globals);
        EXPECT_EQ(fields(state, globals), fields(cold_state, cold_globals));
    }
}

// An update read on the main thread, or read on another thread and applied on this one.
class SnapshotUpdate : public Snapshot, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        Snapshot::SetUp();
        ctx.now = [] { return kFixedNowMs; };
        ctx.update_aside =
            UpdateAside{.read_aside = [&](std::shared_ptr<UpdateRead> read) { handed = std::move(read); },
                        .vault = std::shared_ptr<db::SharedVault>(&shared, [](db::SharedVault*) {})};
    }
    // update_vault_items, or its read on another thread and its application here.
    bool update(const db::VaultChanges& changes) {
        if (!GetParam()) return update_vault_items(state, ctx, changes);
        if (!start_update_read(state, ctx, changes)) return false;
        EXPECT_EQ(state.update_read, handed);
        const auto unread = titles();
        const auto notices = state.received_notices.size();
        std::thread([&] { run_update_read(*handed); }).join();
        EXPECT_EQ(titles(), unread) << "nothing changes before the read is applied";
        EXPECT_EQ(state.received_notices.size(), notices);
        const bool applied = apply_update_read(state, ctx, *handed);
        drop_update_read(state);
        handed = nullptr;
        return applied;
    }
    db::VaultChanges take() {
        db::VaultChanges changes;
        in_vault([&](db::OpenVault& v) { changes = v.changes->take_changes(); });
        return changes;
    }

    ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
    std::shared_ptr<UpdateRead> handed;
};
INSTANTIATE_TEST_SUITE_P(ReadWhere, SnapshotUpdate, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadAside" : "ReadHere"; });

TEST_P(SnapshotUpdate, AnUpdateOfTheListedItemsMatchesAFullReload) {
    // After each change the vault's change hook lists what was written; the snapshot re-reads
    // just those items, or refuses and is reloaded, and must then hold what a reload into an
    // empty state finds. Read aside, the snapshot stays as it was until the read is applied.
    save(login_item(1, "one", "ana", {"https://one.example"}, "Shared-Long-Password-0!x"));
    save(login_item(2, "two", "bob", {"https://two.example"}, "Shared-Long-Password-0!x"));
    save(login_item(3, "three", "", {"https://three.example"}, "Unique-Long-Password-3!x"));
    save(note_item(4, "note"));
    save(card_item(5, "card", "ana silva", "4111 1111 1111 1111"));
    save(login_item(8, "shared note", "", {}, "Eight-Long-Password-8!x"));
    save(login_item(9, "shared key", "", {}, "Nine-Long-Password-9!x"));
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(save_received_marks(v, {}).has_value()); });
    reload();
    // Strong passwords: the reuse alone makes an issue, so a count that does not follow shows.
    ASSERT_EQ(state.security_issue_count, 2u);
    const auto edit = [&](std::uint8_t seed, auto&& change) {
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(seed));
            ASSERT_TRUE(item.has_value());
            change(*item);
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
    };
    const auto fields = [&] {
        auto out = snapshot_fields(state, globals);
        for (const auto& n : state.received_notices)
            out.push_back("notice " + vault::item_id_text(n.item_id) + "|" + n.sharer_name + "|" +
                          n.item_title + "|" + std::to_string(n.level));
        for (const auto& id : state.security_issue_items) out.push_back("issue " + vault::item_id_text(id));
        return out;
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool item_by_item;  // else the update refuses and the window reloads everything
    };
    // An index someone else holds, and what it held then.
    std::shared_ptr<const vault::ReuseIndex> held;
    vault::ReuseIndex held_then;
    const Case cases[] = {
        {"new item",
         [&] { save(login_item(6, "Alpha", "cy", {"https://six.example"}, "Six-Long-Password-6!x")); }, true},
        {"tags added",
         [&] {
             edit(2, [](vault::Item& i) {
                 i.tags = {vault::SecretString("Work"), vault::SecretString("Home")};
             });
             edit(4, [](vault::Item& i) { i.tags = {vault::SecretString("Notes")}; });
         },
         true},
        {"edited title moves the row",
         [&] { edit(3, [](vault::Item& i) { i.title = vault::SecretString("zulu"); }); }, true},
        {"edited website",
         [&] {
             edit(1, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).urls[0] = vault::SecretString("x.test");
             });
         },
         true},
        {"trashed",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(2), 77)); }); },
         true},
        {"restored",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_restored(v, test_id(2))); }); },
         true},
        {"archived", [&] { edit(4, [](vault::Item& i) { i.archived_at = 99; }); }, true},
        {"favorite", [&] { edit(5, [](vault::Item& i) { i.favorite = true; }); }, true},
        {"reused password added",
         [&] {
             edit(3, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Shared-Long-Password-0!x";
             });
         },
         true},
        {"reused password removed",
         [&] {
             edit(1, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Other-Long-Password-1!y";
             });
         },
         true},
        {"reused password of a trashed login",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(3), 78)); }); },
         true},
        {"shared by a server row alone", [&] { server_row({.id = test_id(6), .access_count = 2}); }, true},
        {"received at view level",
         [&] {
             server_row({.id = test_id(8), .owner = kBob, .level = vault::ShareLevel::View, .updated_at = 5});
         },
         true},
        {"received later, listed first",
         [&] {
             server_row({.id = test_id(9), .owner = kBob, .level = vault::ShareLevel::Edit, .updated_at = 9});
         },
         true},
        {"a received item archived", [&] { edit(8, [](vault::Item& i) { i.archived_at = 100; }); }, true},
        {"purged", [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(5))); }); },
         true},
        {"two items at once",
         [&] {
             save(login_item(10, "ten", "", {}, "Shared-Long-Password-0!x"));
             edit(6, [](vault::Item& i) { i.title = vault::SecretString("six"); });
         },
         true},
        {"no change", [] {}, true},
        // New rows are the table's last: among equal titles they come after the live entries, or
        // after all once trashed, in their rows' order.
        {"a title equal to another's", [&] { save(login_item(7, "ONE", "", {})); }, true},
        {"two new titles equal to each other",
         [&] {
             save(login_item(11, "twin", "", {}));
             save(login_item(12, "Twin", "", {}));
         },
         true},
        {"a new trashed item of a title live ones have",
         [&] {
             save(login_item(16, "one", "", {}));
             in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(16), 79)); });
         },
         true},
        {"a new live item of a title a trashed one has", [&] { save(login_item(17, "One", "", {})); }, true},
        // An older row's place among equal titles is the rows' order, which only a listing reads.
        {"an edited title equal to another's",
         [&] { edit(4, [](vault::Item& i) { i.title = vault::SecretString("one"); }); }, false},
        {"a new item of an equal title beside an edit",
         [&] {
             save(login_item(18, "one", "", {}));
             edit(2, [](vault::Item& i) { i.title = vault::SecretString("two again"); });
         },
         false},
        {"an icon stored",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 ASSERT_TRUE(db::store_site_icon(v, site_icon("two.example", "image/png")));
             });
         },
         false},
        // The notices are then read again, all of them.
        {"the received marks written",
         [&] {
             in_vault(
                 [&](db::OpenVault& v) { ASSERT_TRUE(save_received_marks(v, {test_id(9)}).has_value()); });
         },
         true},
        {"another named record written",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 const std::string text = R"({"a": 1})";
                 ASSERT_TRUE(db::store_record(
                                 v, "an unrelated record",
                                 std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                                 .has_value());
             });
         },
         false},
        // Only the rows between an item's old and new places move: the ends and long moves.
        {"edited title moves the row to the front",
         [&] { edit(6, [](vault::Item& i) { i.title = vault::SecretString("aaa six"); }); }, true},
        {"edited title moves the first row to the end",
         [&] { edit(6, [](vault::Item& i) { i.title = vault::SecretString("zzz six"); }); }, true},
        {"two rows crossing each other",
         [&] {
             edit(6, [](vault::Item& i) { i.title = vault::SecretString("aab six"); });
             edit(2, [](vault::Item& i) { i.title = vault::SecretString("zzy two"); });
         },
         true},
        {"a new first row and a purged one",
         [&] {
             save(login_item(14, "0 fourteen", "", {}));
             in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(10))); });
         },
         true},
        {"a new last row and a purged middle one",
         [&] {
             save(login_item(15, "zzzz fifteen", "", {"https://fifteen.example"}));
             in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(12))); });
         },
         true},
        {"the last row purged",
         [&] { in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(15))); }); }, true},
        {"a password changed while the reuse index is held elsewhere",
         [&] {
             held = globals.try_get<PasswordReuse>()->index;
             held_then = *held;
             edit(2, [](vault::Item& i) {
                 std::get<vault::Login>(i.content).password = "Held-Long-Password-2!z";
             });
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)take();
        c.change();
        const auto before = fields();
        const bool updated = update(take());
        EXPECT_EQ(updated, c.item_by_item);
        {
            // The index as a build over the entries gives it, field by field.
            const SearchIndex built = build_search_index(state.entries);
            const SearchIndex& ix = state.search_index;
            EXPECT_EQ(ix.marks, built.marks);
            EXPECT_EQ(ix.spaces, built.spaces);
            EXPECT_EQ(ix.ids, built.ids);
            EXPECT_EQ(ix.updated, built.updated);
            EXPECT_EQ(ix.texts, built.texts);
            EXPECT_EQ(ix.titles, built.titles);
            EXPECT_EQ(ix.text_at, built.text_at);
            EXPECT_EQ(ix.title_at, built.title_at);
            EXPECT_EQ(ix.tags, built.tags);
            EXPECT_EQ(ix.tag_at, built.tag_at);
            EXPECT_EQ(ix.entry_tags, built.entry_tags);
            EXPECT_EQ(ix.hosts, built.hosts);
            EXPECT_EQ(ix.domains, built.domains);
            EXPECT_EQ(ix.host_at, built.host_at);
            EXPECT_EQ(ix.domain_at, built.domain_at);
            EXPECT_EQ(ix.site_of, built.site_of);
            EXPECT_EQ(ix.entry_sites, built.entry_sites);
            EXPECT_EQ(state.entry_rows, resolve_entry_rows(state.entries));
        }
        if (!updated) {
            EXPECT_EQ(fields(), before) << "a refused update leaves the snapshot";
            reload();
        }
        const auto kept = fields();
        CommandState fresh;
        std::swap(fresh, state);
        reload();
        EXPECT_EQ(kept, fields());
        std::swap(fresh, state);  // the next round updates the kept snapshot again
    }
    // The holder's index stays as it was; the update published a changed one.
    ASSERT_NE(held, nullptr);
    EXPECT_NE(globals.try_get<PasswordReuse>()->index, held);
    EXPECT_EQ(held->by_item, held_then.by_item);
    EXPECT_EQ(held->by_fingerprint, held_then.by_fingerprint);
    // Everything changed: only a full reload tells.
    db::VaultChanges all;
    all.all = true;
    EXPECT_FALSE(update(all));
    // A card expiring within days, then the next day: its finding may have moved although the
    // list names another item only.
    (void)take();
    save(card_item(13, "visa", "ana silva", "4111 1111 1111 1111"));
    ASSERT_TRUE(update(take()));
    edit(1, [](vault::Item& i) { i.title = vault::SecretString("one again"); });
    ctx.now = [] { return kFixedNowMs + 86'400'000; };
    EXPECT_FALSE(update(take()));
}

TEST_P(SnapshotUpdate, AFirstPullsEndAndItsMarksAreFollowedItemByItem) {
    // The marks are written once a first pull has ended; the update that sees it end writes them
    // as a reload would, and their own publication, or a mark added later, is followed too.
    auto& sync = globals.set(syncing::Syncing{});
    sync.view.first_sync = true;
    sync.view.status = syncing::SyncStatus::Syncing;
    const auto marks = [&] { return received_marks(); };
    const auto notices = [&] {
        std::vector<std::string> out;
        for (const auto& n : state.received_notices)
            out.push_back(vault::item_id_text(n.item_id) + " " + n.sharer_name + " " + n.item_title);
        return out;
    };
    const auto matches_a_reload = [&] {
        const auto kept = std::pair(snapshot_fields(state, globals), notices());
        CommandState fresh;
        std::swap(fresh, state);
        reload();
        const auto cold = std::pair(snapshot_fields(state, globals), notices());
        std::swap(fresh, state);
        return kept == cold;
    };
    const auto received = [&](std::uint8_t seed, const char* title, std::int64_t at) {
        save(login_item(seed, title));
        server_row({.id = test_id(seed), .owner = kBob, .updated_at = at, .granted_by = kBob});
    };
    received(1, "on the first page", 5);
    save(login_item(2, "mine"));
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 1).has_value()); });
    reload();
    (void)take();
    received(3, "on a later page", 6);
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 2).has_value()); });
    EXPECT_TRUE(update(take()));
    EXPECT_EQ(marks(), std::nullopt) << "none while the pull goes on";
    EXPECT_TRUE(state.received_notices.empty());

    sync.view.first_sync = false;
    sync.view.status = syncing::SyncStatus::Idle;
    sync.view.synced_at = std::chrono::system_clock::now();
    save(login_item(4, "the last page's"));
    EXPECT_TRUE(update(take()));
    EXPECT_EQ(marks(), (std::set<vault::ItemId>{test_id(1), test_id(3)}));
    EXPECT_TRUE(state.received_notices.empty());
    EXPECT_TRUE(matches_a_reload());
    // The marks' own publication.
    const auto written = take();
    EXPECT_EQ(written.records, (std::set<std::string, std::less<>>{std::string(kReceivedRecord)}));
    EXPECT_TRUE(update(written));
    EXPECT_TRUE(matches_a_reload());

    // Received afterwards: a notice, until it is seen.
    received(5, "shared later", 9);
    EXPECT_TRUE(update(take()));
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_TRUE(matches_a_reload());
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(remember_received_item(v, test_id(5)).has_value()); });
    EXPECT_TRUE(update(take()));
    EXPECT_TRUE(state.received_notices.empty());
    EXPECT_TRUE(matches_a_reload());
}

TEST_F(Snapshot, APublicationIsFollowedItemByItemOnlyFromTheOneBefore) {
    save(login_item(1, "one"));
    ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
    ctx.now = [] { return kFixedNowMs; };
    ctx.revision = 4;
    reload_vault(state, ctx);
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(4));
    save(login_item(2, "two"));
    db::VaultChanges changes;
    in_vault([&](db::OpenVault& v) { changes = v.changes->take_changes(); });
    // A list from another revision than the snapshot's names too little: the vault is read whole,
    // here with a row the list does not name.
    save(login_item(3, "three"));
    ctx.revision = 6;
    follow_vault_changes(state, ctx, 5, &changes);
    EXPECT_EQ(titles(), (std::vector<std::string>{"one", "three", "two"}));
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(6));
    // From the snapshot's own revision, just the listed items are read again.
    in_vault([&](db::OpenVault& v) { (void)v.changes->take_changes(); });
    save(login_item(4, "four"));
    in_vault([&](db::OpenVault& v) { changes = v.changes->take_changes(); });
    save(login_item(5, "five"));  // written after the list: the next publication names it
    ctx.revision = 7;
    follow_vault_changes(state, ctx, 6, &changes);
    EXPECT_EQ(titles(), (std::vector<std::string>{"four", "one", "three", "two"}));
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(7));
    // Locked: the snapshot empties and no revision stands.
    in_vault([&](db::OpenVault& v) { (void)v.changes->take_changes(); });
    ASSERT_TRUE(shared.with_slot([](std::optional<db::OpenVault>& v) {
        db::drop_unlocked_state(*v);
        return true;
    }));
    ctx.revision = 8;
    follow_vault_changes(state, ctx, 7, &changes);
    EXPECT_TRUE(state.entries.empty());
    EXPECT_FALSE(state.snapshot_revision);
}

TEST_F(Snapshot, PublicationsReadAsideAreAppliedInTurnAndALockOrAFullReadDropsThem) {
    save(login_item(1, "one"));
    std::vector<std::shared_ptr<UpdateRead>> handed;
    ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
    ctx.now = [] { return kFixedNowMs; };
    ctx.update_aside = UpdateAside{
        .read_aside = [&](std::shared_ptr<UpdateRead> read) { handed.push_back(std::move(read)); },
        .vault = std::shared_ptr<db::SharedVault>(&shared, [](db::SharedVault*) {}),
        .from_items = 2};
    ctx.revision = 4;
    reload_vault(state, ctx);
    const auto take = [&] {
        db::VaultChanges changes;
        in_vault([&](db::OpenVault& v) { changes = v.changes->take_changes(); });
        return changes;
    };
    const auto run = [&](const std::shared_ptr<UpdateRead>& read) {
        std::thread([&] { run_update_read(*read); }).join();
    };
    const auto fresh_titles = [&] {
        CommandState fresh;
        std::swap(fresh, state);
        reload();
        auto out = titles();
        std::swap(fresh, state);
        return out;
    };
    (void)take();

    // Two items: read aside; one: read here, once the read before it is in.
    save(login_item(2, "two"));
    save(login_item(3, "three"));
    auto changes = take();
    ctx.revision = 5;
    follow_vault_changes(state, ctx, 4, &changes);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(titles(), (std::vector<std::string>{"one"}));
    // Publications that come meanwhile wait for it, whatever their size.
    save(login_item(4, "four"));
    changes = take();
    ctx.revision = 6;
    follow_vault_changes(state, ctx, 5, &changes);
    save(login_item(5, "five"));
    save(login_item(6, "six"));
    changes = take();
    ctx.revision = 7;
    follow_vault_changes(state, ctx, 6, &changes);
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(titles(), (std::vector<std::string>{"one"}));
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(4));
    run(handed[0]);
    finish_update_read(state, ctx, handed[0]);
    // The first read took the rows as they were when it ran: all six, its own two listed. The
    // three that came since are read again, aside again.
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(5));
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(state.update_read, handed[1]);
    run(handed[1]);
    finish_update_read(state, ctx, handed[1]);
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(7));
    EXPECT_EQ(state.update_read, nullptr);
    EXPECT_EQ(titles(), fresh_titles());
    EXPECT_EQ(titles().size(), 6u);
    // A read finished twice, or once it was applied, changes nothing.
    finish_update_read(state, ctx, handed[1]);
    EXPECT_EQ(state.snapshot_revision, std::optional<std::uint64_t>(7));

    struct Case {
        const char* name;
        // Comes while the read is pending; after it, and the read's end, the snapshot must be
        // what a full read gives.
        std::function<void()> meanwhile;
        bool drops;  // the read itself, else its application refuses and the window reads all
    };
    const Case cases[] = {
        {"a publication of another table",
         [&] {
             in_vault([&](db::OpenVault& v) {
                 ASSERT_TRUE(db::store_site_icon(v, site_icon("one.example", "image/png")));
             });
             auto icon = take();
             ctx.revision = *ctx.revision + 1;
             follow_vault_changes(state, ctx, *ctx.revision - 1, &icon);
         },
         true},
        {"a publication from another revision than the read's",
         [&] {
             save(login_item(20, "twenty"));
             auto other = take();
             ctx.revision = *ctx.revision + 2;
             follow_vault_changes(state, ctx, *ctx.revision - 1, &other);
         },
         true},
        {"the next day", [&] { ctx.now = [] { return kFixedNowMs + 86'400'000; }; }, false},
        {"another count published",
         [&] { publish_password_reuse(globals, std::make_shared<vault::ReuseIndex>()); }, false},
        {"the vault locked",
         [&] {
             in_vault([](db::OpenVault& v) { (void)v.changes->take_changes(); });
             ASSERT_TRUE(shared.with_slot([](std::optional<db::OpenVault>& v) {
                 db::drop_unlocked_state(*v);
                 return true;
             }));
             ctx.revision = *ctx.revision + 1;
             follow_vault_changes(state, ctx, *ctx.revision - 1, nullptr);
         },
         true},
    };
    std::uint8_t seed = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.now = [] { return kFixedNowMs; };
        handed.clear();
        save(login_item(seed++, "a"));
        save(login_item(seed++, "b"));
        changes = take();
        const std::uint64_t from = *state.snapshot_revision;
        ctx.revision = from + 1;
        follow_vault_changes(state, ctx, from, &changes);
        ASSERT_EQ(handed.size(), 1u);
        const auto read = handed[0];
        c.meanwhile();
        EXPECT_EQ(state.update_read == nullptr, c.drops);
        const auto after = titles();
        run(read);
        EXPECT_FALSE(apply_update_read(state, ctx, *read));
        EXPECT_EQ(titles(), after);
        finish_update_read(state, ctx, read);
        EXPECT_EQ(state.update_read, nullptr);
        EXPECT_EQ(handed.size(), 1u);
        EXPECT_EQ(titles(), fresh_titles());
        // The next case starts from a snapshot of this day.
        ctx.now = [] { return kFixedNowMs; };
        reload_vault(state, ctx);
    }
    EXPECT_TRUE(state.entries.empty());
}

TEST_F(Snapshot, OrderIsByLowerCaseTitleAndStable) {
    save(login_item(1, "beta"));
    save(login_item(2, "Zed"));
    save(login_item(3, "Alpha"));
    save(login_item(4, "apple"));
    save(login_item(5, "Same"));
    save(login_item(6, "same"));
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::mark_item_trashed(v, test_id(5), 42).has_value()); });
    reload();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha", "apple", "beta", "same", "Same", "Zed"}));
    EXPECT_TRUE(entry("Same").trashed);
    EXPECT_EQ(entry("Same").trashed_at, std::optional<std::int64_t>(42));
}

TEST_F(Snapshot, IconsFromTheItemOrTheCache) {
    vault::Item own = login_item(1, "own", "", {"https://own.example"});
    own.site_icon = site_icon("own.example", "image/png");
    save(own);
    vault::Item gif = login_item(2, "gif", "", {"https://gif.example"});
    gif.site_icon = site_icon("gif.example", "image/gif");
    save(gif);
    save(login_item(3, "plain http", "", {"http://own.example"}));
    save(note_item(4, "note"));
    in_vault([&](db::OpenVault& v) {
        ASSERT_TRUE(db::store_site_icon(v, site_icon("gif.example", "image/png", 2)).has_value());
    });
    reload();
    ASSERT_TRUE(entry("own").icon);
    EXPECT_FALSE(entry("own").icon->image().isNull());
    ASSERT_TRUE(entry("gif").icon) << "a gif icon falls back to the cached icon of its host";
    EXPECT_EQ(entry("gif").icon->format(), IconFormat::Png);
    EXPECT_FALSE(entry("plain http").icon);
    EXPECT_FALSE(entry("note").icon);
    const auto first = entry("own").icon;
    reload();
    EXPECT_EQ(entry("own").icon, first) << "an unchanged icon keeps its image";
}

// Followed changes that bring an item's icon fetched again, or take an item away, leave no image
// behind: the cache holds the images the entries show, however many changes came.
TEST_F(Snapshot, FollowedChangesKeepOnlyTheIconImagesTheEntriesShow) {
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
        vault::Item item = login_item(seed, "site " + std::to_string(seed), "",
                                      {"https://s" + std::to_string(seed) + ".example"});
        item.site_icon = site_icon("s" + std::to_string(seed) + ".example", "image/png");
        save(item);
    }
    reload();
    ASSERT_EQ(state.icon_images.size(), 3u);
    ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
    ctx.now = [] { return kFixedNowMs; };
    const auto take = [&] {
        db::VaultChanges changes;
        in_vault([&](db::OpenVault& v) { changes = v.changes->take_changes(); });
        return changes;
    };
    for (std::int64_t fetched = 2; fetched < 40; ++fetched) {
        (void)take();
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(std::uint8_t(1 + fetched % 3)));
            ASSERT_TRUE(item.has_value());
            item->site_icon->fetched_at = fetched;
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
        ASSERT_TRUE(update_vault_items(state, ctx, take()));
        EXPECT_EQ(state.icon_images.size(), 3u) << "the icon fetched again replaces the one before";
    }
    (void)take();
    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::purge_item(v, test_id(2))); });
    ASSERT_TRUE(update_vault_items(state, ctx, take()));
    EXPECT_EQ(state.icon_images.size(), 2u);
}

// Another device fetches a site's icon again at each edit: the items of the site followed one by
// one keep sharing one image while the bytes stay the same, however many fetch times they carry;
// other bytes are another image.
TEST_F(Snapshot, ItemsOfASiteShareOneImageWhateverTheFetchTimeOfItsIcon) {
    for (std::uint8_t seed = 1; seed <= 4; ++seed) {
        vault::Item item = login_item(seed, "item " + std::to_string(seed), "", {"https://one.example"});
        item.site_icon = site_icon("one.example", "image/png");
        save(item);
    }
    reload();
    const auto shared_image = entry("item 1").icon;
    ASSERT_TRUE(shared_image);
    ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
    ctx.now = [] { return kFixedNowMs; };
    const auto take = [&] {
        db::VaultChanges changes;
        in_vault([&](db::OpenVault& v) { changes = v.changes->take_changes(); });
        return changes;
    };
    const auto fetch_again = [&](std::uint8_t seed, std::int64_t fetched, bool other_bytes) {
        (void)take();
        in_vault([&](db::OpenVault& v) {
            auto item = db::read_item(v, test_id(seed));
            ASSERT_TRUE(item.has_value());
            item->site_icon->fetched_at = fetched;
            if (other_bytes) item->site_icon->data.push_back(0);
            ASSERT_TRUE(db::save_item(v, *item).has_value());
        });
        ASSERT_TRUE(update_vault_items(state, ctx, take()));
    };
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(int(seed));
        fetch_again(seed, 10 + seed, false);
        for (std::uint8_t other = 1; other <= 4; ++other)
            EXPECT_EQ(entry("item " + std::to_string(other)).icon.get(), shared_image.get());
    }
    fetch_again(4, 20, true);
    ASSERT_TRUE(entry("item 4").icon);
    EXPECT_NE(entry("item 4").icon.get(), shared_image.get());
    EXPECT_EQ(entry("item 3").icon.get(), shared_image.get());
}

TEST_F(Snapshot, IconTableIsReadOnlyWhenNeededAndAFailedReadKeepsTheSnapshot) {
    vault::Item own = login_item(1, "own", "", {"https://own.example"});
    own.site_icon = site_icon("own.example", "image/webp");
    save(own);
    // A damaged icon row: reading the icon table fails.
    in_vault([&](db::OpenVault& v) {
        ASSERT_TRUE(v.connection.exec("INSERT INTO icons VALUES (x'01', x'02', x'03')").has_value());
    });
    ::testing::internal::CaptureStderr();
    reload();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(titles(), std::vector<std::string>{"own"});

    save(login_item(2, "needs the table", "", {"https://other.example"}));
    ::testing::internal::CaptureStderr();
    reload();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrava: could not read the vault: the vault data is corrupted or was modified\n");
    EXPECT_EQ(titles(), std::vector<std::string>{"own"}) << "the previous snapshot stays";
    ASSERT_NE(globals.try_get<PasswordReuse>(), nullptr);
    EXPECT_EQ(globals.try_get<PasswordReuse>()->index, nullptr);
}

TEST_F(Snapshot, ReceivedMarksAndNotices) {
    vault::Item a = login_item(1, "first");
    vault::Item b = login_item(2, "second");
    save(a);
    save(b);
    server_row({.id = b.id, .owner = kBob, .updated_at = 5, .granted_by = kBob});
    server_row({.id = a.id, .owner = kBob, .updated_at = 6, .granted_by = kBob});
    auto record = [&] {
        std::optional<std::string> text;
        in_vault([&](db::OpenVault& v) {
            auto r = db::load_record(v, kReceivedRecord);
            ASSERT_TRUE(r.has_value());
            if (*r) text = std::string(reinterpret_cast<const char*>((*r)->data()), (*r)->size());
        });
        return text;
    };

    reload();  // never synced: nothing stored
    EXPECT_FALSE(record().has_value());
    EXPECT_TRUE(state.received_notices.empty());

    in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 7).has_value()); });
    reload();  // a pull under way: nothing stored yet
    EXPECT_FALSE(record().has_value());
    globals.set(syncing::Syncing{}).view.synced_at = std::chrono::system_clock::now();
    reload();
    EXPECT_EQ(record(),
              "{\"items\":[\"" + vault::item_id_text(a.id) + "\",\"" + vault::item_id_text(b.id) + "\"]}");
    EXPECT_TRUE(state.received_notices.empty());

    vault::Item c = login_item(3, "third");
    vault::Item d = login_item(4, "fourth");
    save(c);
    save(d);
    server_row(
        {.id = c.id, .owner = kBob, .level = vault::ShareLevel::Edit, .updated_at = 10, .granted_by = kBob});
    server_row({.id = d.id, .owner = kBob, .updated_at = 20, .granted_by = kSpace});
    in_vault([&](db::OpenVault& v) {
        db::Contact bob;
        bob.id = kBob;
        bob.email = "bob@example.com";
        ASSERT_TRUE(db::store_contact(v, bob).has_value());
    });
    reload();
    ASSERT_EQ(state.received_notices.size(), 2u);
    EXPECT_EQ(state.received_notices[0],
              (ItemReceived{
                  .sharer_name = "bob@example.com", .item_title = "fourth", .item_id = d.id, .level = 2}));
    EXPECT_EQ(
        state.received_notices[1],
        (ItemReceived{.sharer_name = "bob@example.com", .item_title = "third", .item_id = c.id, .level = 1}));

    // An item without a title is named by its kind, as its row is.
    i18n::set_current_locale("en");
    vault::Item untitled = login_item(5, "");
    save(untitled);
    server_row({.id = untitled.id, .owner = kBob, .updated_at = 30, .granted_by = kBob});
    reload();
    ASSERT_EQ(state.received_notices.size(), 3u);
    EXPECT_EQ(state.received_notices[0].item_id, untitled.id);
    EXPECT_EQ(state.received_notices[0].item_title, "Login");
}

// A new device's first pull stores its cursor page by page: the items shared with the account
// before this device synced may come on a later page than the first reload, and still raise no
// notice once the pull has ended, also where it failed part-way and a later run finished it.
TEST_F(Snapshot, ItemsSharedBeforeThisDeviceSyncedRaiseNoNoticeWhicheverPageBringsThem) {
    using syncing::SyncStatus;
    struct Step {
        const char* name;
        bool first_sync;
        SyncStatus status;
        bool brings_late;  // the later page lands before this reload
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one run pulls every page",
         {{"the second page", true, SyncStatus::Syncing, true},
          {"the pull has ended", false, SyncStatus::Idle, false}}},
        {"the first run fails part-way, the next one finishes",
         {{"the first run went offline", false, SyncStatus::Offline, false},
          {"the next run's page", false, SyncStatus::Syncing, true},
          {"the pull has ended", false, SyncStatus::Idle, false}}},
    };
    std::uint8_t fresh = 0;  // new items for each case; the earlier cases' stay received
    std::set<vault::ItemId> received;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        in_vault([&](db::OpenVault& v) {
            ASSERT_TRUE(v.connection.exec("DELETE FROM records"));
            ASSERT_TRUE(db::set_sync_cursor(v, 0).has_value());
        });
        auto& sync = globals.set(syncing::Syncing{});
        sync.view.first_sync = true;
        sync.view.status = SyncStatus::Syncing;
        const vault::Item early = login_item(++fresh, "on the first page");
        const vault::Item late = login_item(++fresh, "on a later page");
        received.insert({early.id, late.id});
        save(early);
        server_row({.id = early.id, .owner = kBob, .updated_at = 5, .granted_by = kBob});
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 1).has_value()); });
        reload();  // the first page's publication
        EXPECT_TRUE(state.received_notices.empty());
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.name);
            sync.view.first_sync = step.first_sync;
            sync.view.status = step.status;
            if (step.status == SyncStatus::Idle) sync.view.synced_at = std::chrono::system_clock::now();
            if (step.brings_late) {
                save(late);
                server_row({.id = late.id, .owner = kBob, .updated_at = 6, .granted_by = kBob});
                in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::set_sync_cursor(v, 2).has_value()); });
            }
            reload();
            EXPECT_TRUE(state.received_notices.empty()) << state.received_notices.size() << " notices";
        }
        std::optional<std::set<vault::ItemId>> marks;
        in_vault([&](db::OpenVault& v) {
            auto read = load_received_marks(v);
            ASSERT_TRUE(read.has_value());
            marks = *read;
        });
        EXPECT_EQ(marks, std::optional(received));
    }
}

// Noting a received item as seen: the marks keep only what is still received, and nothing is
// written when nothing changes.
TEST_F(Snapshot, RememberingAReceivedItemPrunesMarksOfItemsNoLongerReceived) {
    const vault::ItemId a = test_id(1), b = test_id(2), gone = test_id(3), own = test_id(4);
    for (const auto& id : {a, b}) server_row({.id = id, .owner = kBob, .granted_by = kBob});
    server_row({.id = own});
    const auto marks = [&] { return received_marks(); };
    using Marks = std::optional<std::set<vault::ItemId>>;
    struct Case {
        const char* name;
        Marks before;
        vault::ItemId seen;
        Marks after;
    };
    const Case cases[] = {
        {"a new one joins, a mark of an item no longer received goes", std::set{a, gone}, b, std::set{a, b}},
        {"already noted: the stale mark goes all the same", std::set{a, gone}, a, std::set{a}},
        {"not received: nothing written", std::set{a, gone}, own, std::set{a, gone}},
        {"no marks: every received item counts as seen, nothing written", std::nullopt, a, std::nullopt},
        {"all current: nothing written", std::set{a, b}, b, std::set{a, b}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        in_vault([&](db::OpenVault& v) {
            if (c.before)
                ASSERT_TRUE(save_received_marks(v, *c.before).has_value());
            else
                ASSERT_TRUE(v.connection.exec("DELETE FROM records"));
        });
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(remember_received_item(v, c.seen).has_value()); });
        EXPECT_EQ(marks(), c.after);
    }
}

TEST(ReceivedMarks, OnlyTheKnownFormReads) {
    const std::string id = vault::item_id_text(test_id(1));
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {"plain", "{\"items\":[\"" + id + "\"]}", true},
        {"white space and another member", " {\"x\":{\"y\":[1]},\"items\":[]} ", true},
        {"repeated items", "{\"items\":[],\"items\":[]}", false},
        {"missing items", "{}", false},
        {"upper-case id", "{\"items\":[\"" + vault::item_id_text(test_id(0xAA)) + "\"]}", true},
        {"not hyphenated", "{\"items\":[\"0102030405060708090a0b0c0d0e0f10\"]}", false},
        {"text after the object", "{\"items\":[]} x", false},
        {"not an object", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_received_marks(c.text).has_value(), c.reads);
    }
    std::string upper = "{\"items\":[\"" + vault::item_id_text(test_id(0xAA)) + "\"]}";
    for (auto& ch : upper)
        if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 32);
    EXPECT_FALSE(parse_received_marks(upper).has_value()) << "ids are lower case";
}

TEST_F(Snapshot, SecurityCountAndReuseIndex) {
    save(login_item(1, "one", "", {}, "same"));
    save(login_item(2, "two", "", {}, "same"));
    vault::Item view_only = login_item(3, "view only", "", {}, "same");
    save(view_only);
    server_row({.id = view_only.id, .owner = kBob, .level = vault::ShareLevel::View});
    save(login_item(4, "unique", "", {}, "Unique-Long-Password-42!x"));
    reload();
    EXPECT_EQ(state.security_issue_count, 2u) << "the view-only login counts for reuse but is not checked";
    const auto* reuse = globals.try_get<PasswordReuse>();
    ASSERT_NE(reuse, nullptr);
    ASSERT_NE(reuse->index, nullptr);
    const auto& by_item = reuse->index->by_item;
    ASSERT_TRUE(by_item.contains(vault::item_id_text(test_id(1))));
    EXPECT_EQ(reuse->index->by_fingerprint.at(by_item.at(vault::item_id_text(test_id(1)))), 3u);
}

TEST_F(Snapshot, LockedVaultEmptiesEverything) {
    save(login_item(1, "one"));
    in_vault([&](db::OpenVault& v) {
        ASSERT_TRUE(
            v.connection
                .exec("INSERT INTO server_circles VALUES ('space', x'c0c1c2c3c4c5c6c7c8c9cacbcccdcecf', "
                      "'{\"name\":\"Family\"}')")
                .has_value());
    });
    reload();
    ASSERT_EQ(state.space_labels.size(), 1u);
    EXPECT_EQ(state.space_labels[0].name, "Family");
    state.category = kCategorySpace;
    state.category_space = kSpace;
    reload();
    EXPECT_EQ(state.category, kCategorySpace);
    state.received_notices.push_back({});
    state.security_issue_count = 3;
    shared.with_slot([](std::optional<db::OpenVault>& v) { db::drop_unlocked_state(*v); });
    reload();
    EXPECT_TRUE(state.entries.empty());
    EXPECT_TRUE(state.space_labels.empty());
    EXPECT_TRUE(state.received_notices.empty());
    EXPECT_TRUE(state.icon_images.empty());
    EXPECT_EQ(state.security_issue_count, 0u);
    EXPECT_EQ(state.category, kCategoryAll);
    EXPECT_EQ(globals.try_get<PasswordReuse>()->index, nullptr);
    ASSERT_EQ(state.results.sections.size(), 1u) << "only the actions remain";
}

}  // namespace
}  // namespace kestrava::command
