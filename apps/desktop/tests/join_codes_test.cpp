// The text form of the account key and recovery code, the starter items, the items that take
// over an existing code item, the own live items they are looked for in, recovery.json and the
// e-mail shape check.
#include <gtest/gtest.h>

#include "i18n/translations.hpp"
#include "join/stored_recovery.hpp"
#include "join_fixture.hpp"
#include "keepers/starter_items.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"

namespace kestrava::account {
namespace {

using testing_support::write_file;

// The sixteen bytes are start, start + 17 and so on, wrapped to eight bits. The steps 0, 17 up to
// 255 are all different, so no two bytes of a key are equal and a swapped or shifted byte shows.
// With start 3 the bytes run 3, 20, 37 and end at 258 - 256 = 2. Different starts give different
// keys, since the first byte is the start itself.
vault::Key16 key_of(std::uint8_t start) {
    vault::Key16 k;
    for (std::size_t i = 0; i < 16; ++i) k.data()[i] = static_cast<std::uint8_t>(start + i * 17);
    return k;
}

// std::get throws when the item holds another kind of content, so a call also checks that the item
// is an account code. The reference points into the item and must not outlive it.
const vault::AccountCode& code_of(const vault::Item& item) {
    return std::get<vault::AccountCode>(item.content);
}

TEST(KeyCodes, SixteenZeroBytesAndReadingBack) {
    vault::Key16 zero;
    // Sixteen bytes are 128 bits; at five bits a character they need 26 characters, grouped
    // 6-5-5-5-5 after the prefix. Those hold 130 bits, so two bits of the last character are spare
    // and must be zero.
    EXPECT_EQ(vault::format_secret_key(zero, "C1").view(), "C1-000000-00000-00000-00000-00000");
    const vault::Key16 key = key_of(3);
    const std::string canonical(vault::format_secret_key(key, "C1").view());
    std::string bare = canonical;
    std::erase(bare, '-');
    std::string lower = canonical;
    // std::tolower is undefined for negative values, hence the step through unsigned char.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string look_alikes = "C1-000000-00000-00000-00000-00000";
    look_alikes[3] = 'O';
    look_alikes[4] = 'o';
    std::string ones = "C1-111111-00000-00000-00000-00000";
    ones[3] = 'I';
    ones[4] = 'l';
    struct Case {
        const char* name;
        std::string prefix;
        std::string text;
        std::optional<vault::Key16> expected;
    };
    // Without hyphens the text is 28 long: the prefix and 26 characters. So substr(0, 27) leaves
    // 25 and an added "0" makes 27. The blanks case cuts after "C1-" and the first group of six,
    // and ends in U+3000, a space of several bytes in UTF-8. The prefix cases keep valid
    // characters, so only the prefix can be the reason to refuse them. The final 1 in the last
    // case sets a spare bit.
    const Case cases[] = {
        {"canonical", "C1", canonical, key},
        {"lower case", "C1", lower, key},
        {"no hyphens", "C1", bare, key},
        {"blanks, line breaks and extra hyphens", "C1",
         " " + canonical.substr(0, 9) + "\n--\t" + canonical.substr(9) + "\u3000", key},
        {"O reads as 0", "C1", look_alikes, zero},
        {"I and L read as 1", "C1", ones, vault::parse_key_code("C1", "C1-111111-00000-00000-00000-00000")},
        {"U is refused", "C1", "C1-U00000-00000-00000-00000-00000", std::nullopt},
        {"25 characters", "C1", bare.substr(0, 27), std::nullopt},
        {"27 characters", "C1", bare + "0", std::nullopt},
        {"recovery code where an account key is expected", "C1", "R1" + canonical.substr(2), std::nullopt},
        {"account key where a recovery code is expected", "R1", canonical, std::nullopt},
        {"unused bits set", "C1", "C1-000000-00000-00000-00000-00001", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = vault::parse_key_code(c.prefix, c.text);
        // Stops the test on a mismatch, so c.expected can be dereferenced below whenever read
        // holds a key.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read) {
            EXPECT_TRUE(std::equal(read->data(), read->data() + 16, c.expected->data()));
        }
    }
}

TEST(StarterItems, TitlesNotesAndCodesInBothLanguages) {
    const vault::AccountKey secret = key_of(1);
    const vault::RecoveryCode recovery = key_of(2);
    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "en" : "pt-BR");
        const std::string_view locale = english ? "en" : "pt-BR";
        // The flag and the locale name must stand for the same language, as the titles are
        // compared with the store's text for that locale.
        const auto items = keepers::make_starter_items("Ana@Example.com", secret, recovery, english);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].title.view(),
                  *i18n::builtin_store().translate(locale, "starterItems.secretKeyTitle"));
        EXPECT_EQ(items[0].notes.view(),
                  *i18n::builtin_store().translate(locale, "starterItems.secretKeyNotes"));
        EXPECT_EQ(items[1].title.view(),
                  *i18n::builtin_store().translate(locale, "starterItems.recoveryCodeTitle"));
        // The e-mail keeps the capitals it was given with.
        EXPECT_EQ(code_of(items[0]).email.view(), "Ana@Example.com");
        // Each code is parsed with its own prefix, so the two items in swapped order would give
        // nullopt here, not just other bytes.
        const auto c1 = vault::parse_key_code("C1", code_of(items[0]).code.view());
        const auto r1 = vault::parse_key_code("R1", code_of(items[1]).code.view());
        ASSERT_TRUE(c1 && r1);
        EXPECT_TRUE(std::equal(c1->data(), c1->data() + 16, secret.data()));
        EXPECT_TRUE(std::equal(r1->data(), r1->data() + 16, recovery.data()));
        EXPECT_NE(items[0].id, items[1].id);
        EXPECT_EQ(items[0].created_at, items[0].updated_at);
    }
    // Without a recovery code only the account key's item is made.
    EXPECT_EQ(keepers::make_starter_items("a@b.co", secret, std::nullopt, true).size(), 1u);
    // The checks above take their expected text from the translation store; this one pins the
    // English title's wording.
    EXPECT_EQ(*i18n::builtin_store().translate("en", "starterItems.secretKeyTitle"), "Kestrava account key");
}

TEST(SpareKeyCodes, FirstMatchOfEachKindIsReplacedInPlace) {
    const std::string email = "ana@example.com";
    const vault::AccountKey old_secret = key_of(7);
    const vault::AccountKey new_secret = key_of(8);
    const vault::RecoveryCode new_recovery = key_of(9);
    // The capitals differ from the e-mail searched for below: the match must ignore case. Title,
    // notes and the favourite mark are set to values that a freshly made item would not be
    // expected to have.
    auto first = keepers::new_account_code_item("ANA@example.com", "mine", "notes kept",
                                                vault::format_secret_key(old_secret, "C1").view());
    first.favorite = true;
    auto second = keepers::new_account_code_item(email, "second", "",
                                                 vault::format_secret_key(old_secret, "C1").view());
    // Right kind of code, wrong e-mail: it stands first in the list, so a search by prefix alone
    // would take it for the recovery code.
    auto other = keepers::new_account_code_item("bo@example.com", "other", "",
                                                vault::format_secret_key(old_secret, "R1").view());
    auto api =
        vault::new_item(vault::ApiKey{vault::SecretString(email),
                                      vault::SecretString(vault::format_secret_key(old_secret, "R1").view()),
                                      vault::SecretString("somewhere"),
                                      {}});
    api.title = vault::SecretString("Kestrava");
    // For the account key the search passes over other (R1, another e-mail) and takes first;
    // second matches too but comes later. For the recovery code it passes over other and first and
    // takes api.
    const std::vector<vault::Item> own = {other, first, api, second};

    // The results come in a fixed order, account key and then recovery code, whatever the order of
    // the items found.
    const auto items = keepers::find_spare_key_codes(own, email, new_secret, new_recovery, true);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, first.id);
    EXPECT_EQ(items[0].title.view(), "mine");
    EXPECT_EQ(items[0].notes.view(), "notes kept");
    EXPECT_TRUE(items[0].favorite);
    EXPECT_EQ(items[0].created_at, first.created_at);
    EXPECT_EQ(code_of(items[0]).code.view(), vault::format_secret_key(new_secret, "C1").view());
    // The api-key form is taken over and becomes an account item with its id.
    EXPECT_EQ(items[1].id, api.id);
    EXPECT_EQ(items[1].title.view(), "Kestrava");
    // Reading this through code_of also proves the change of kind: an item still holding an ApiKey
    // would throw.
    EXPECT_EQ(code_of(items[1]).code.view(), vault::format_secret_key(new_recovery, "R1").view());

    // Nothing here belongs to the e-mail, so a new item with an id of its own is made, and none
    // for the recovery code that was not passed.
    const auto fresh = keepers::find_spare_key_codes({other}, email, new_secret, std::nullopt, true);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0].id, other.id);
}

TEST(SpareKeyCodes, OwnLiveItemsLeaveOutTrashAndOthersItems) {
    testing_support::TempFolder dir;
    auto made = testing::LocalJoin::make();
    const auto path = dir.path() / "vault.sqlite";
    ASSERT_TRUE(vault::db::create_vault_file(path));
    vault::db::AccountRow row;
    row.id = made.joined.account_id;
    row.email = made.joined.email;
    row.kdf_memory_kib = 19456;
    row.kdf_iterations = 2;
    row.kdf_parallelism = 1;
    row.keyset_version = 1;
    // The sealed keyset and the public keys come from the same join as made.keyset, which is
    // handed over with the row.
    row.keyset_nonce = made.joined.keyset.nonce;
    row.keyset_ciphertext = made.joined.keyset.ciphertext;
    row.encryption_public_key = made.joined.encryption_public_key;
    row.signing_public_key = made.joined.signing_public_key;
    auto open = vault::db::create_vault_schema(path, row, made.keyset);
    ASSERT_TRUE(open) << open.error().message();

    // The code "x" is no readable key code, so the listing must not depend on parsing it.
    auto live = keepers::new_account_code_item("a@b.co", "live", "", "x");
    auto trashed = keepers::new_account_code_item("a@b.co", "trashed", "", "x");
    auto space_owned = keepers::new_account_code_item("a@b.co", "space", "", "x");
    auto uploaded = keepers::new_account_code_item("a@b.co", "uploaded", "", "x");
    const std::vector<vault::Item> all = {live, trashed, space_owned, uploaded};
    ASSERT_TRUE(vault::db::save_items(*open, all, std::nullopt));
    ASSERT_TRUE(vault::db::mark_item_trashed(*open, trashed.id, 5));
    vault::db::ServerItemRow server;
    // The row is stored twice with only the id and owner changed, so the owner alone accounts for
    // space_owned being left out and uploaded being kept.
    server.id = space_owned.id;
    server.version = 1;
    server.ciphertext = {1, 2, 3};
    server.wrapped_key.ciphertext.assign(48, 1);
    server.owner = {vault::MemberKind::Space, vault::IdBytes{9}};
    ASSERT_TRUE(vault::db::store_server_item(*open, server, false));
    server.id = uploaded.id;
    server.owner = {vault::MemberKind::User, made.joined.account_id};
    ASSERT_TRUE(vault::db::store_server_item(*open, server, false));

    auto own = keepers::list_own_live_items(*open);
    ASSERT_TRUE(own) << own.error().message();
    std::vector<std::string> titles;
    for (const auto& item : *own) titles.emplace_back(item.title.view());
    // Sorted because the order of the listing is not part of what is checked.
    std::sort(titles.begin(), titles.end());
    // An item without a server row counts as own, and so does one whose row names this account as
    // the owner.
    EXPECT_EQ(titles, (std::vector<std::string>{"live", "uploaded"}));
}

TEST(StoredRecoveryFile, WrittenAsOneLineAndReadBackByTheRules) {
    const join::StoredRecovery r{"Ana@Example.com",
                                 join::Instant{std::chrono::milliseconds{1'765'000'000'123}},
                                 join::Instant{std::chrono::milliseconds{1'765'086'400'000}}};
    const std::string line = join::serialize_recovery(r);
    // The fraction is written only when there is one: 123 ms gives ".123Z", the whole second gives
    // "40Z". No line break ends the text.
    EXPECT_EQ(line,
              "{\"email\":\"Ana@Example.com\",\"startedAt\":\"2025-12-06T05:46:40.123Z\","
              "\"availableAt\":\"2025-12-07T05:46:40Z\"}");
    EXPECT_EQ(join::parse_recovery(line), r);

    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // An offset such as +02:00 is as good as Z, but a time with none is refused. A repeated key is
    // refused even when both values are equal.
    const Case cases[] = {
        {"keys in another order with an extra key",
         R"({"availableAt":"2025-12-07T05:46:40Z","x":[1],"email":"a@b.co","startedAt":"2025-12-06T05:46:40+02:00"})",
         true},
        {"white space around", " \n" + line + "\n ", true},
        {"repeated key",
         R"({"email":"a@b.co","email":"a@b.co","startedAt":"2025-12-06T05:46:40Z","availableAt":"2025-12-07T05:46:40Z"})",
         false},
        {"missing key", R"({"email":"a@b.co","startedAt":"2025-12-06T05:46:40Z"})", false},
        {"time without offset",
         R"({"email":"a@b.co","startedAt":"2025-12-06T05:46:40","availableAt":"2025-12-07T05:46:40Z"})",
         false},
        {"date alone", R"({"email":"a@b.co","startedAt":"2025-12-06","availableAt":"2025-12-07T05:46:40Z"})",
         false},
        {"text after the object", line + "x", false},
        {"empty", "", false},
        {"not a text",
         R"({"email":1,"startedAt":"2025-12-06T05:46:40Z","availableAt":"2025-12-07T05:46:40Z"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder dir;
        write_file(join::recovery_file(dir.path()), c.text);
        ::testing::internal::CaptureStderr();
        // EXPECT rather than ASSERT lets the run reach the line that ends the capture of stderr.
        EXPECT_EQ(join::load_recovery(dir.path()).has_value(), c.readable);
        // An unreadable file counts as no recovery and must not be reported on stderr either.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    // A folder without the file gives the same empty result.
    testing_support::TempFolder empty;
    EXPECT_FALSE(join::load_recovery(empty.path()));
}

TEST(PlausibleEmail, Shapes) {
    struct Case {
        const char* text;
        bool plausible;
    };
    const Case cases[] = {
        {"ana@example.com", true},        {"@example.com", false},
        {"ana @example.com", false},      {" ana@example.com", false},
        {"ana@ex@ample.com", false},      {"ana@example", false},
        {"ana@.example.com", false},      {"ana@example.", false},
        {"ana@example.com.", true},       {"ana", false},
        {"ana@exa\u00a0mple.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(join::is_plausible_email(c.text), c.plausible);
    }
}

}  // namespace
}  // namespace kestrava::account
