// The encrypted backup: the header and file texts, recognition, round trips through seal and
// open, and the outcome of opening damaged, edited and foreign documents. Small Argon2
// parameters throughout (64 KiB, one pass, one lane).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "crypto_test_util.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/transfer/backup_contents.hpp"
#include "kestrava/vault/transfer/backup_file.hpp"
#include "transfer_test_items.hpp"

namespace kestrava::vault::transfer {
namespace {

// Each seal and each open runs the key derivation, so small parameters keep the many cases quick.
// The numbers also appear as text in the layout pattern and in the edits below, such as
// "memory_kib": 64, and have to change together with them.
constexpr KdfParams kSmall{64, 1, 1};
constexpr std::string_view kPassword = "correct horse battery staple";

// A view without a copy; the text must stay alive while the span is in use.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A header with fixed values for exact text checks. Its salt is the bytes 0 to 15, which encode to
// the 22 characters seen in the expected texts. Tests that really derive a key replace the
// parameters with the small ones first.
BackupHeader golden_header() {
    std::array<std::uint8_t, 16> salt{};
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
    return BackupHeader{.format = "kestrava-backup",
                        .version = 1,
                        .cipher = "xchacha20poly1305",
                        .kdf = BackupKdf{.algorithm = "argon2id",
                                         .memory_kib = 19456,
                                         .iterations = 2,
                                         .parallelism = 1,
                                         .salt = base64url_encode(salt)}};
}

// Seals at a fixed export time, which the test that opens a document by hand repeats to rebuild
// the contents. A failure is recorded and gives an empty string, since ASSERT cannot be used in a
// function that returns a value.
std::string sealed(std::span<const Item> items, std::string_view password = kPassword) {
    auto doc = seal_backup(items, password, kSmall, 1'734'000'000'000);
    EXPECT_TRUE(doc.has_value());
    return doc.value_or(std::string());
}

std::expected<ImportResult, ImportError> open_text(std::string_view doc,
                                                   std::string_view password = kPassword) {
    return open_backup(bytes_of(doc), password);
}

// Replaces the one occurrence of `from`, failing the test when there is none.
std::string edited(std::string doc, std::string_view from, std::string_view to) {
    // Takes the first match. If there is none, the document comes back unchanged with the failure
    // recorded, so a case whose edit no longer fits cannot pass unnoticed.
    const auto at = doc.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) doc.replace(at, from.size(), to);
    return doc;
}

// Reads members of the outer object. A missing key or a value that is not a string throws, which
// fails the running test.
std::string member_text(const std::string& doc, const char* key) {
    return nlohmann::json::parse(doc).at(key).get<std::string>();
}

// This text is the associated data under which the body is sealed. A change in member order,
// spacing or number form would therefore stop existing backups from opening, even with the right
// password.
TEST(BackupFile, HeaderTextIsTheCompactGolden) {
    auto text = write_backup_header(golden_header());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(
        *text,
        R"({"format":"kestrava-backup","version":1,"cipher":"xchacha20poly1305","kdf":{"algorithm":"argon2id",)"
        R"("memory_kib":19456,"iterations":2,"parallelism":1,"salt":"AAECAwQFBgcICQoLDA0ODw"}})");
}

TEST(BackupFile, HeaderAndFileEscapeStringsLikeTheItemWriter) {
    BackupHeader header = golden_header();
    header.cipher = "q\"b\\s/\x01\t\xC3\xA9";
    auto text = write_backup_header(header);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(R"("cipher":"q\"b\\s/\u0001\té")"), std::string::npos) << *text;
    // The writer takes nonce and ciphertext as plain text and does not check them, so single
    // letters will do. The same escapes must appear in the file, where a space follows the colon.
    auto file = write_backup_file(BackupFile{.header = header, .nonce = "n", .ciphertext = "c"});
    ASSERT_TRUE(file.has_value());
    EXPECT_NE(file->find(R"("cipher": "q\"b\\s/\u0001\té")"), std::string::npos) << *file;
}

// The file form has the header's members in the same order, followed by nonce and ciphertext, but
// with line breaks and indentation. It ends at the brace without a newline.
TEST(BackupFile, FileTextIsIndentedByTwoWithTheKdfAtFour) {
    BackupFile file{.header = golden_header(), .nonce = "NONCE", .ciphertext = "CIPHER"};
    auto text = write_backup_file(file);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "{\n"
              "  \"format\": \"kestrava-backup\",\n"
              "  \"version\": 1,\n"
              "  \"cipher\": \"xchacha20poly1305\",\n"
              "  \"kdf\": {\n"
              "    \"algorithm\": \"argon2id\",\n"
              "    \"memory_kib\": 19456,\n"
              "    \"iterations\": 2,\n"
              "    \"parallelism\": 1,\n"
              "    \"salt\": \"AAECAwQFBgcICQoLDA0ODw\"\n"
              "  },\n"
              "  \"nonce\": \"NONCE\",\n"
              "  \"ciphertext\": \"CIPHER\"\n"
              "}");
}

TEST(BackupFile, SealedDocumentHasTheExportLayoutAndFreshSaltAndNonce) {
    const std::vector<Item> items{test::plain_note()};
    const std::string doc = sealed(items);
    // Unpadded base64url needs 22 characters for the 16 salt bytes and 32 for the 24 nonce bytes.
    // The class in the pattern has no '=', '+' or '/', so padding or the ordinary base64 alphabet
    // would not match.
    static const std::regex kLayout(
        "\\{\n  \"format\": \"kestrava-backup\",\n  \"version\": 1,\n  \"cipher\": \"xchacha20poly1305\",\n"
        "  \"kdf\": \\{\n    \"algorithm\": \"argon2id\",\n    \"memory_kib\": 64,\n    \"iterations\": 1,\n"
        "    \"parallelism\": 1,\n    \"salt\": \"[A-Za-z0-9_-]{22}\"\n  \\},\n  \"nonce\": "
        "\"[A-Za-z0-9_-]{32}\",\n"
        "  \"ciphertext\": \"[A-Za-z0-9_-]+\"\n\\}");
    EXPECT_TRUE(std::regex_match(doc, kLayout)) << doc;

    // Items, password, parameters and time are the same as before, so salt and nonce can differ
    // just by being drawn anew for each document.
    const std::string again = sealed(items);
    EXPECT_NE(nlohmann::json::parse(doc)["kdf"]["salt"], nlohmann::json::parse(again)["kdf"]["salt"]);
    EXPECT_NE(member_text(doc, "nonce"), member_text(again, "nonce"));
}

// Opens a sealed document by hand: the key from the password and the file's parameters, the
// header text as associated data, and the contents as written for the export time.
TEST(BackupFile, BodyIsTheContentsTextSealedUnderTheHeaderText) {
    const std::vector<Item> items{test::full_card(), test::plain_note()};
    const std::string doc = sealed(items);
    const auto json = nlohmann::json::parse(doc);
    const auto salt_bytes = base64url_decode(json["kdf"]["salt"].get<std::string>());
    const auto nonce_bytes = base64url_decode(json["nonce"].get<std::string>());
    const auto body = base64url_decode(json["ciphertext"].get<std::string>());
    // The values are dereferenced and copied into fixed arrays below, so a failed decoding has to
    // end the test here.
    ASSERT_TRUE(salt_bytes && nonce_bytes && body);
    Salt salt{};
    std::copy(salt_bytes->begin(), salt_bytes->end(), salt.begin());
    Nonce nonce{};
    std::copy(nonce_bytes->begin(), nonce_bytes->end(), nonce.begin());
    auto key = derive_master_key(kPassword, salt, kSmall);
    ASSERT_TRUE(key.has_value());
    BackupHeader header = golden_header();
    // The associated data is rebuilt from the values in the file, not cut out of its indented
    // text. The salt goes in as its encoded text, exactly as the file has it.
    header.kdf = BackupKdf{"argon2id", 64, 1, 1, json["kdf"]["salt"].get<std::string>()};
    auto ad = write_backup_header(header);
    ASSERT_TRUE(ad.has_value());
    // Opens just when key, header text and nonce all match those used for sealing. A header
    // written in any other form would fail here, although the password is right.
    auto plain = aead_open(*key, bytes_of(*ad), nonce, *body);
    ASSERT_TRUE(plain.has_value());
    auto expected = write_backup_contents(1'734'000'000'000, items);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(*plain, *expected);
}

TEST(BackupFile, SealThenOpenGivesEveryItemBack) {
    Item archived =
        test::base_item(5, ApiKey{"key-1", "s3cr3t", "api.example.com", 1'800'000'000'000}, "API");
    // A negative time still marks an item as archived, so the reader must tell it from no time at
    // all.
    archived.archived_at = -1;
    archived.favorite = true;
    Item wifi = test::base_item(6, Wifi{"Home", "wifi-pass", WifiSecurity::Wpa3}, "");
    wifi.favorite = true;
    struct Case {
        const char* name;
        std::vector<Item> items;
    };
    std::vector<Case> cases;
    cases.push_back({"no items", {}});
    cases.push_back({"full login", {test::full_login()}});
    cases.push_back({"every kind, archived and favourite",
                     {test::full_login(), test::full_card(), test::full_identity(), test::plain_note(),
                      std::move(archived), std::move(wifi)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = sealed(c.items);
        auto result = open_text(doc);
        ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error());
        EXPECT_EQ(result->source, ImportSource::Backup);
        // The sum is zero when every counter is. The archived item in the third case is not
        // counted here either: it comes back among the items with its archived_at kept.
        EXPECT_EQ(
            result->archived + result->skipped_rows + result->attachments + result->unsupported_passkeys, 0u);
        // The loop indexes both lists, so their sizes must agree first.
        ASSERT_EQ(result->items.size(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            SCOPED_TRACE(i);
            // The fields are compared one by one before the whole item, so a failure names the
            // field that was lost.
            EXPECT_EQ(result->items[i].id, c.items[i].id);
            EXPECT_EQ(result->items[i].created_at, c.items[i].created_at);
            EXPECT_EQ(result->items[i].updated_at, c.items[i].updated_at);
            EXPECT_EQ(result->items[i].archived_at, c.items[i].archived_at);
            EXPECT_EQ(result->items[i].site_icon, c.items[i].site_icon);
            EXPECT_EQ(result->items[i].content, c.items[i].content);
            EXPECT_EQ(result->items[i], c.items[i]);
        }
        // One letter more than the right password. The error must be WrongPassword, not a
        // complaint about the document.
        auto wrong = open_text(doc, "correct horse battery stapler");
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error(), ImportError::WrongPassword);
    }
}

TEST(BackupFile, PasswordIsNormalisedBeforeDerivation) {
    const std::vector<Item> items{test::plain_note()};
    // The two spellings look the same but differ in bytes: C3 A9 here, 65 CC 81 below. Without
    // normalisation they would derive different keys, and a backup made on a system that enters é
    // one way would not open on one that enters it the other way.
    const std::string doc = sealed(items, "caf\xC3\xA9");  // é precomposed
    auto result = open_text(doc, "cafe\xCC\x81");          // e and a combining acute accent
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->items.size(), 1u);
}

TEST(BackupFile, SealingFailsCleanlyOnBadParametersAndAFailingRandomSource) {
    const std::vector<Item> items{test::plain_note()};
    // 4 KiB is below Argon2's minimum of 8 KiB for each lane, so no key can be derived.
    auto weak = seal_backup(items, kPassword, KdfParams{4, 1, 1});
    ASSERT_FALSE(weak.has_value());
    EXPECT_EQ(weak.error(), VaultError::InvalidKdfParams);
    // Nothing is handed this object; it works by being alive while seal_backup draws its random
    // bytes. It is declared after the first call, so that call meets the parameter error alone.
    test::FailingRandom failing;
    auto no_random = seal_backup(items, kPassword, kSmall);
    ASSERT_FALSE(no_random.has_value());
    EXPECT_EQ(no_random.error(), VaultError::Random);
}

// A document sealed by hand under the right header, holding any plain text.
std::string sealed_plain_text(std::string_view plain) {
    BackupHeader header = golden_header();
    // The header must state the parameters the key is really derived with, because opening reads
    // them from there.
    header.kdf.memory_kib = kSmall.memory_kib;
    header.kdf.iterations = kSmall.iterations;
    header.kdf.parallelism = kSmall.parallelism;
    Salt salt{};
    // The same bytes 0 to 15 that golden_header has encoded in its salt member. If the two
    // differed, opening would derive another key.
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
    auto key = derive_master_key(kPassword, salt, kSmall);
    auto ad = write_backup_header(header);
    // The header text is the associated data, as in a real backup, so the document passes every
    // check up to the contents. That lets a case reach the contents reader with a text of its own
    // choice.
    auto sealed_value = aead_seal(*key, bytes_of(*ad), bytes_of(plain));
    return *write_backup_file(BackupFile{.header = header,
                                         .nonce = base64url_encode(sealed_value->nonce),
                                         .ciphertext = base64url_encode(sealed_value->ciphertext)});
}

// Each case changes one document in one respect, or in two to show which check comes first. The
// result tells the stages apart: Unrecognized when the text is not a backup at all, NewerVersion
// for a higher version, Invalid for a bad shape or values out of range, WrongPassword when the
// body does not open, and Invalid again when it opens but its contents cannot be read.
TEST(BackupFile, OpeningReportsTheFirstFailingCheck) {
    const std::vector<Item> items{test::full_card()};
    const std::string doc = sealed(items);
    const std::string salt = nlohmann::json::parse(doc)["kdf"]["salt"].get<std::string>();
    const std::string nonce = member_text(doc, "nonce");
    std::string flipped_body = doc;
    // The searched text is 15 characters long, so 20 lands on the sixth character of the body.
    // Away from the end, all six bits of a character count, so the change surely alters a byte.
    char& body_char = flipped_body[flipped_body.find("\"ciphertext\": \"") + 20];
    // Whatever stood there, the new letter differs from it and is still valid base64url, so the
    // fault is found in opening the body and not in decoding it.
    body_char = body_char == 'A' ? 'B' : 'A';

    // Dropping every space and line break leaves the values whole, since no string in this
    // document contains one.
    std::string compact;
    for (char ch : doc)
        if (ch != '\n' && ch != ' ') compact.push_back(ch);
    // The library keeps object members sorted by name, so writing the document out again changes
    // both order and indentation. It must still open, as the associated data is built from the
    // values and not from the file's layout.
    const std::string sorted_and_reindented = nlohmann::json::parse(doc).dump(4);
    // The comma in front goes too, so what remains is valid JSON that merely lacks the member.
    std::string without_salt = edited(doc, ",\n    \"salt\": \"" + salt + "\"", "");

    struct Case {
        const char* name;
        std::string doc;
        std::optional<ImportError> error;  // none: opens
    };
    // Encoded properly but one byte short of the 16 and 24 needed, so these cases fail on length
    // and not on the alphabet.
    const std::array<std::uint8_t, 15> fifteen{};
    const std::array<std::uint8_t, 23> twenty_three{};
    // A changed header value that is still allowed gives WrongPassword: the header is bound to the
    // body, so it cannot be told from a wrong key. The version is judged before the parameters, so
    // version 2 with zero passes is NewerVersion, not Invalid. The memory limit is 1048576 KiB,
    // below what the derivation itself would take, and 4294967296 is 2 to the power 32, one too
    // many for 32 bits. Unknown members may be added, even twice; a known one that is repeated
    // makes the document Invalid.
    const Case kCases[] = {
        {"as sealed", doc, std::nullopt},
        {"byte-order mark in front", "\xEF\xBB\xBF" + doc, std::nullopt},
        {"compact", compact, std::nullopt},
        {"members reordered and indented by four", sorted_and_reindented, std::nullopt},
        {"an added member of another name, twice",
         edited(doc, "\"version\"", "\"note\": [1, {\"a\": null}], \"note\": true,\n  \"version\""),
         std::nullopt},
        {"an added kdf member", edited(doc, "\"algorithm\"", "\"extra\": \"x\", \"algorithm\""),
         std::nullopt},
        {"version 2", edited(doc, "\"version\": 1", "\"version\": 2"), ImportError::NewerVersion},
        {"version 2 with parameters the derivation refuses",
         edited(edited(doc, "\"version\": 1", "\"version\": 2"), "\"iterations\": 1", "\"iterations\": 0"),
         ImportError::NewerVersion},
        {"version 0", edited(doc, "\"version\": 1", "\"version\": 0"), ImportError::WrongPassword},
        {"memory changed within the limits", edited(doc, "\"memory_kib\": 64", "\"memory_kib\": 72"),
         ImportError::WrongPassword},
        {"cipher name changed", edited(doc, "xchacha20poly1305", "aes256gcm"), ImportError::WrongPassword},
        {"algorithm name changed", edited(doc, "\"argon2id\"", "\"argon2i\""), ImportError::WrongPassword},
        {"salt changed to other bytes", edited(doc, salt, std::string(22, 'A')), ImportError::WrongPassword},
        {"body changed", flipped_body, ImportError::WrongPassword},
        {"memory one above the cap", edited(doc, "\"memory_kib\": 64", "\"memory_kib\": 1048577"),
         ImportError::Invalid},
        {"memory at the derivation's own limit", edited(doc, "\"memory_kib\": 64", "\"memory_kib\": 4194304"),
         ImportError::Invalid},
        {"seventeen passes", edited(doc, "\"iterations\": 1", "\"iterations\": 17"), ImportError::Invalid},
        {"seventeen lanes", edited(doc, "\"parallelism\": 1", "\"parallelism\": 17"), ImportError::Invalid},
        {"memory below the derivation's minimum", edited(doc, "\"memory_kib\": 64", "\"memory_kib\": 7"),
         ImportError::Invalid},
        {"memory beyond 32 bits", edited(doc, "\"memory_kib\": 64", "\"memory_kib\": 4294967296"),
         ImportError::Invalid},
        {"version negative", edited(doc, "\"version\": 1", "\"version\": -1"), ImportError::Invalid},
        {"version as a string", edited(doc, "\"version\": 1", "\"version\": \"1\""), ImportError::Invalid},
        {"version with a fraction", edited(doc, "\"version\": 1", "\"version\": 1.0"), ImportError::Invalid},
        {"salt with padding", edited(doc, salt, salt + "=="), ImportError::Invalid},
        {"salt with a plus", edited(doc, salt, "+" + salt.substr(1)), ImportError::Invalid},
        {"salt with a slash", edited(doc, salt, "/" + salt.substr(1)), ImportError::Invalid},
        {"salt of fifteen bytes", edited(doc, salt, base64url_encode(fifteen)), ImportError::Invalid},
        {"nonce of twenty-three bytes", edited(doc, nonce, base64url_encode(twenty_three)),
         ImportError::Invalid},
        {"nonce not base64url", edited(doc, nonce, nonce.substr(1) + " "), ImportError::Invalid},
        {"kdf without salt", without_salt, ImportError::Invalid},
        {"nonce twice", edited(doc, "\"version\"", "\"nonce\": \"" + nonce + "\", \"version\""),
         ImportError::Invalid},
        {"memory twice", edited(doc, "\"iterations\"", "\"memory_kib\": 64, \"iterations\""),
         ImportError::Invalid},
        {"no ciphertext", edited(doc, ",\n  \"ciphertext\": \"", ", \"other\": \""), ImportError::Invalid},
        {"nonce as a number", edited(doc, "\"" + nonce + "\"", "7"), ImportError::Invalid},
        {"a one-string array", "[\"kestrava-backup\"]", ImportError::Invalid},
        {"format with a trailing space", edited(doc, "\"kestrava-backup\"", "\"kestrava-backup \""),
         ImportError::Unrecognized},
        {"format in other case", edited(doc, "\"kestrava-backup\"", "\"Kestrava-backup\""),
         ImportError::Unrecognized},
        {"text after the document", doc + "\n}", ImportError::Unrecognized},
        {"not UTF-8", edited(doc, "\"version\"", "\"\xff\": 0, \"version\""), ImportError::Unrecognized},
        {"another manager's JSON", "{\"encrypted\":false,\"items\":[]}", ImportError::Unrecognized},
        {"empty file", "", ImportError::Unrecognized},
        {"body that is not contents", sealed_plain_text("{\"exported_at\":1}"), ImportError::Invalid},
        {"body with an unknown kind",
         sealed_plain_text(
             R"({"exported_at":1,"items":[{"id":"00000000-0000-4000-8000-000000000000","title":"",)"
             R"("content":{"kind":"spaceship"},"created_at":0,"updated_at":0}]})"),
         ImportError::Invalid},
        {"body that is contents", sealed_plain_text("{\"exported_at\":1,\"items\":[]}"), std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = open_text(c.doc);
        // A case without an error must open; the checks after this are for those that must fail.
        if (!c.error) {
            ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error());
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.error);
    }
}

TEST(BackupFile, FilesAboveTwoHundredFiftySixMebibytesAreTooLarge) {
    // Untouched pages of an anonymous mapping cost nothing; a first byte that is not UTF-8 ends
    // the reading at once after the size check, so only that page is ever touched.
    const std::size_t size = kMaxImportBytes + 1;
    void* region =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    ASSERT_NE(region, MAP_FAILED);
    auto* file = static_cast<std::uint8_t*>(region);
    file[0] = 0xff;
    // Exactly the limit is still read, so the bad first byte is what ends it. One byte more must
    // give TooLarge although that byte is there too, which shows that the size is checked before
    // the content.
    auto at_limit = open_backup(std::span<const std::uint8_t>(file, kMaxImportBytes), kPassword);
    auto above = open_backup(std::span<const std::uint8_t>(file, size), kPassword);
    ::munmap(region, size);
    // The checks follow the unmapping because a failed ASSERT leaves the test at once and would
    // skip it.
    ASSERT_FALSE(at_limit.has_value());
    EXPECT_EQ(at_limit.error(), ImportError::Unrecognized);
    ASSERT_FALSE(above.has_value());
    EXPECT_EQ(above.error(), ImportError::TooLarge);
}

TEST(BackupFile, RecognitionLooksOnlyAtTheFormatMember) {
    struct Case {
        const char* name;
        std::string_view text;
        bool backup;
    };
    const Case kCases[] = {
        {"the format alone", R"({"format":"kestrava-backup"})", true},
        {"other members of any type around it, white space outside",
         " \t\r\n{\"a\":[1,{\"b\":null}],\"format\":\"kestrava-backup\",\"c\":\"x\",\"a\":2}\n ", true},
        {"escaped format text", R"({"format":"kestrava\u002dbackup"})", true},
        {"a one-string array", R"(["kestrava-backup"])", true},
        {"an array of two", R"(["kestrava-backup",1])", false},
        {"an empty array", "[]", false},
        {"the format twice", R"({"format":"kestrava-backup","format":"kestrava-backup"})", false},
        {"a number as format", R"({"format":1})", false},
        {"no format", R"({"Format":"kestrava-backup"})", false},
        {"another format", R"({"format":"kestrava-backup "})", false},
        {"trailing text", R"({"format":"kestrava-backup"} x)", false},
        {"malformed other member", R"({"format":"kestrava-backup","x":[1,}})", false},
        {"unterminated", R"({"format":"kestrava-backup")", false},
        {"a bare string", R"("kestrava-backup")", false},
        {"a byte-order mark", "\xEF\xBB\xBF{\"format\":\"kestrava-backup\"}", false},
        {"empty", "", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_backup_file(c.text), c.backup);
    }
}

}  // namespace
}  // namespace kestrava::vault::transfer
