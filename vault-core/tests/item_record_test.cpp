// Identifiers, stamping and the vault core's error texts.
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>

#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::vault {
namespace {

// Kept in lower case with hyphens because item_id_text prints that form, so the text can be
// compared directly without folding case.
constexpr std::string_view kIdText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The hyphenated text is parsed and printed back first, so the bytes in ref are known to be right
// before the other spellings are compared with them. The prefix is written with a capital URN,
// which makes its case irrelevant too.
TEST(ItemId, ParsesTheFourFormsToTheSameBytes) {
    auto ref = parse_item_id(kIdText);
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(item_id_text(*ref), kIdText);
    const char* forms[] = {
        "67e5504410b1426f9247bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "URN:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (const char* f : forms) {
        SCOPED_TRACE(f);
        auto id = parse_item_id(f);
        ASSERT_TRUE(id.has_value()) << id.error().message();
        EXPECT_EQ(*id, *ref);
    }
    // The all-zero id is a valid value equal to a default-constructed ItemId, so a zero result
    // from the parser cannot be used as a sign of failure.
    auto nil = parse_item_id("00000000-0000-0000-0000-000000000000");
    ASSERT_TRUE(nil.has_value());
    EXPECT_EQ(*nil, ItemId{});
}

// Which kind is reported depends on what is wrong, not just on the size of the text. Dropping the
// last hyphen leaves groups of 8, 4, 4 and 16 digits, which is a group count fault. Moving the
// first hyphen one place left gives 7 and 5 digits while the total stays 36, so that is a group
// length fault. Without hyphens, 31 digits is simply a wrong length, as is empty text.
TEST(ItemId, NamesTheFault) {
    struct Case {
        const char* name;
        const char* text;
        ItemIdError::Kind kind;
    };
    const Case cases[] = {
        {"bad character", "67e55044-10b1-426f-9247-bb680e5fe0cg", ItemIdError::Kind::InvalidCharacter},
        {"four groups", "67e55044-10b1-426f-9247bb680e5fe0c8", ItemIdError::Kind::GroupCount},
        {"group length", "67e5504-410b1-426f-9247-bb680e5fe0c8", ItemIdError::Kind::GroupLength},
        {"too short", "67e5504410b1426f9247bb680e5fe0c", ItemIdError::Kind::Length},
        {"empty", "", ItemIdError::Kind::Length},
        {"brace missing", "{67e55044-10b1-426f-9247-bb680e5fe0c8)", ItemIdError::Kind::InvalidCharacter},
        {"other prefix", "urn:uuie:67e55044-10b1-426f-9247-bb680e5fe0c8",
         ItemIdError::Kind::InvalidCharacter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = parse_item_id(c.text);
        // The assertion has to stop the test here, because error() may be read only when the
        // result holds no value.
        ASSERT_FALSE(id.has_value());
        EXPECT_EQ(id.error().kind, c.kind);
        EXPECT_FALSE(id.error().message().empty());
    }
}

// Each digit of the hyphenated form lands in its own half-byte, in either case, and a byte
// that is no digit is named at its own place, whichever group it is in.
TEST(ItemId, EveryDigitOfTheHyphenatedFormCounts) {
    // Four of the 36 places are hyphens, so 32 places are each tried with 22 valid digits and 8
    // bad bytes.
    const std::string base(kIdText);
    for (std::size_t at = 0; at < base.size(); ++at) {
        if (base[at] == '-') continue;
        SCOPED_TRACE(at);
        for (const char digit : std::string_view("0123456789abcdefABCDEF")) {
            std::string text = base;
            text[at] = digit;
            auto id = parse_item_id(text);
            ASSERT_TRUE(id.has_value()) << text;
            std::string lower = text;
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF, and char may be signed.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(item_id_text(*id), lower);
        }
        // These bytes sit at the edges of the digit ranges: '/' and ':' surround 0 to 9, '@' comes
        // just before 'A', the backquote just before 'a', and g and G just after f and F. 0xC3
        // tries a byte that is negative where char is signed. A space must be reported as well,
        // even at the first or last place, so the parser may not trim its input.
        for (const char bad : std::string_view("gG:/@`\xc3 ")) {
            std::string text = base;
            text[at] = bad;
            auto id = parse_item_id(text);
            ASSERT_FALSE(id.has_value()) << text;
            EXPECT_EQ(id.error().kind, ItemIdError::Kind::InvalidCharacter);
            EXPECT_EQ(id.error().index, at);
        }
    }
}

TEST(ItemId, NewIdsAreVersion4WithTheRfcVariant) {
    ItemId a = new_item_id(), b = new_item_id();
    EXPECT_NE(a, b);
    std::string t = item_id_text(a);
    // Fatal on a wrong size, since the checks below index up to place 23.
    ASSERT_EQ(t.size(), 36u);
    EXPECT_EQ(t[8], '-');
    EXPECT_EQ(t[13], '-');
    EXPECT_EQ(t[18], '-');
    EXPECT_EQ(t[23], '-');
    // Place 14 opens the third group and holds the version. Place 19 opens the fourth, whose top
    // two bits are fixed to 10, leaving 8, 9, a or b.
    EXPECT_EQ(t[14], '4');
    EXPECT_NE(std::string_view("89ab").find(t[19]), std::string_view::npos);
}

// Nanoseconds are cut, not rounded: 1 s and 999,999,999 ns give 1000 + 999 = 1999. Minus one
// second plus half a second would be -500 ms and is held at 0. Results too large stop at the
// maximum, and two steps can overflow: kMax / 10 seconds already fails when multiplied by 1000,
// while kMax / 1000 seconds still fits and only adding the 999 ms passes the limit.
TEST(ItemTime, ClockRule) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(millis_from_clock(1, 999'999'999), 1999);
    EXPECT_EQ(millis_from_clock(-1, 500'000'000), 0);
    EXPECT_EQ(millis_from_clock(kMax / 10, 0), kMax);
    EXPECT_EQ(millis_from_clock(kMax / 1000, 999'999'999), kMax);
}

// The new time is the larger of the clock and the old time plus one, so each touch is visible as a
// later stamp even if the clock stands still or runs back: with 5000 stored, a clock of 10 gives
// 5001. At the maximum there is no room for plus one, so the stamp stays put instead of wrapping
// round. created_at is left alone throughout.
TEST(ItemTime, TouchNeverGoesBack) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    Item item = new_item(Login{}, 1000);
    EXPECT_EQ(item.created_at, 1000);
    EXPECT_EQ(item.updated_at, 1000);
    EXPECT_FALSE(item.favorite);
    EXPECT_FALSE(item.archived_at.has_value());
    touch_updated_at(item, 5000);
    EXPECT_EQ(item.updated_at, 5000);
    touch_updated_at(item, 10);  // clock went back
    EXPECT_EQ(item.updated_at, 5001);
    touch_updated_at(item, 5001);
    EXPECT_EQ(item.updated_at, 5002);
    item.updated_at = kMax;
    touch_updated_at(item, 0);
    EXPECT_EQ(item.updated_at, kMax);
    EXPECT_EQ(item.created_at, 1000);
}

TEST(VaultError, Messages) {
    struct Case {
        VaultError::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {VaultError::WrongPassword, "wrong master password"},
        {VaultError::WrongKey, "this key does not belong to the vault"},
        {VaultError::Locked, "the vault is locked"},
        {VaultError::AlreadyExists, "a file already exists at the vault path"},
        {VaultError::NotAVault, "the file is not a Kestrava vault"},
        {VaultError::Corrupted, "the vault data is corrupted or was modified"},
        {VaultError::BadSignature, "a signature did not verify"},
        {VaultError::InvalidSecretKey, "not a valid Secret Key"},
        {VaultError::InvalidRecoveryCode, "not a valid recovery code"},
        {VaultError::StaleVersion, "the server sent an older version than this device has seen"},
        {VaultError::InvalidKdfParams, "invalid key derivation parameters"},
        {VaultError::Random, "the system random number generator failed"},
        {VaultError::ForeignOwner,
         "the server gave one of this account's items another owner without its signature"},
    };
    // A bare kind converts to a full error. Without a payload, its debug text is just the kind's
    // name and it carries no cause.
    for (const auto& c : cases) {
        SCOPED_TRACE(vault_error_kind_name(c.kind));
        VaultError e = c.kind;
        EXPECT_EQ(vault_error_message(e), c.message);
        EXPECT_EQ(e.debug(), vault_error_kind_name(c.kind));
        EXPECT_FALSE(e.cause().has_value());
    }
}

// Where the supplied text ends up differs by kind. Serialization keeps a fixed message and puts
// the text in the cause, database uses it as the message with no cause, and io takes one text for
// each.
TEST(VaultError, PayloadKinds) {
    ItemId zero{};
    EXPECT_EQ(vault_error_message(VaultError::item_not_found(zero)),
              "item 00000000-0000-0000-0000-000000000000 not found");
    ItemId ab{};
    // Byte 15 is the last one, so it shows as the final two digits, in lower case.
    ab.bytes[15] = 0xAB;
    EXPECT_EQ(VaultError::item_not_found(ab).debug(), "ItemNotFound(00000000-0000-0000-0000-0000000000ab)");

    auto ser = VaultError::serialization("writer broke");
    EXPECT_EQ(vault_error_message(ser), "could not serialize the item");
    EXPECT_EQ(ser.cause(), "writer broke");

    auto db = VaultError::database("Query returned no rows");
    EXPECT_EQ(vault_error_message(db), "Query returned no rows");
    EXPECT_FALSE(db.cause().has_value());
    auto io = VaultError::io("No such file or directory", "ENOENT");
    EXPECT_EQ(vault_error_message(io), "No such file or directory");
    EXPECT_EQ(io.cause(), "ENOENT");
    // An error carrying texts still equals its bare kind, so callers can test for Io without
    // knowing the message.
    EXPECT_EQ(io, VaultError::Io);
}

TEST(PasskeyError, MessagesAndSharedRandomText) {
    EXPECT_EQ(passkey_error_message(PasskeyError::RelyingPartyMismatch),
              "the page asked for a relying party it is not part of");
    EXPECT_EQ(passkey_error_message(PasskeyError::InvalidPrivateKey),
              "the stored key is not a P-256 private key");
    // The three error types must word a random generator failure identically, so changing the text
    // in one of them breaks this test.
    EXPECT_EQ(passkey_error_message(PasskeyError::Random), vault_error_message(VaultError::Random));
    EXPECT_EQ(generator_error_message({GeneratorError::Kind::Random}),
              vault_error_message(VaultError::Random));
    // The limits in the text come from the error's own fields, 10 and 128 here, and are not fixed
    // in the message.
    EXPECT_EQ(generator_error_message({GeneratorError::Kind::LengthOutOfRange, 10, 128}),
              "length must be between 10 and 128");
}

}  // namespace
}  // namespace kestrava::vault
