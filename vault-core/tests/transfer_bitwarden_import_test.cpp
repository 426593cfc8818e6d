// The Bitwarden JSON import: refusal of encrypted exports and of documents of another shape,
// a hand-written export converted field by field, folders, kinds, passkeys (a key that is not
// a P-256 key is left out; a real one signs), card expiry, addresses and the nesting budget.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/passkey/passkey.hpp"
#include "kestrava/vault/transfer/bitwarden_import.hpp"
#include "transfer_import_fixtures.hpp"

namespace kestrava::vault::transfer {
namespace {

using test::field_views;
using test::FieldView;
using test::import_fixture;
using test::texts;

using test::kNow;
constexpr auto kText = CustomFieldKind::Text;
using test::kConcealed;

// An export holding the given items text.
std::string with_items(std::string_view items) {
    return R"({"encrypted":false,"items":[)" + std::string(items) + "]}";
}

ImportResult import_ok(const std::string& text) {
    auto result = import_bitwarden_json(text, kNow);
    EXPECT_TRUE(result.has_value()) << text;
    return result ? std::move(*result) : ImportResult{};
}

std::string bytes_text(const SecretBytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(BitwardenImport, DocumentsRefused) {
    struct Case {
        const char* name;
        std::string text;
        ImportError error;
    };
    const Case kCases[] = {
        {"encrypted only", R"({"encrypted":true})", ImportError::Encrypted},
        {"password protected only", R"({"passwordProtected":true,"items":[]})", ImportError::Encrypted},
        {"key validation null", R"({"encKeyValidation_DO_NOT_EDIT":null})", ImportError::Encrypted},
        {"key validation false with items", R"({"items":[],"encKeyValidation_DO_NOT_EDIT":false})",
         ImportError::Encrypted},
        {"encrypted after the items", R"({"items":[{"type":1}],"encrypted":true})", ImportError::Encrypted},
        {"empty object", "{}", ImportError::Unrecognized},
        {"null items", R"({"items":null})", ImportError::Unrecognized},
        {"encrypted as a string", R"({"encrypted":"yes","items":[]})", ImportError::Unrecognized},
        {"top-level array", "[]", ImportError::Unrecognized},
        {"text after the object", R"({"items":[]} x)", ImportError::Invalid},
        {"cut short inside an entry", R"({"items":[{"type":1,"name":"Ma)", ImportError::Invalid},
        {"cut short after an entry", R"({"items":[{"type":1},)", ImportError::Invalid},
        {"items twice", R"({"items":[],"items":[]})", ImportError::Unrecognized},
        {"items as an object", R"({"items":{}})", ImportError::Unrecognized},
        {"an item that is no object", R"({"items":[[]]})", ImportError::Unrecognized},
        {"an entry that breaks its rules", R"({"items":[{"type":"1"}]})", ImportError::Unrecognized},
        {"folder array of three", R"({"folders":[["a","b","c"]],"items":[]})", ImportError::Unrecognized},
        {"folder id twice", R"({"folders":[{"id":"a","id":"b"}],"items":[]})", ImportError::Unrecognized},
        {"malformed unknown member", R"({"items":[],"x":[1,]})", ImportError::Invalid},
        {"empty text", "", ImportError::Unrecognized},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_bitwarden_json(c.text, kNow);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ImportFailure(c.error));
    }
}

TEST(BitwardenImport, EmptyItemsAndNullMarks) {
    const auto result = import_ok(R"({"encrypted":null,"passwordProtected":null,"folders":null,"items":[]})");
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.source, ImportSource::Bitwarden);
}

TEST(BitwardenImport, HandWrittenExportFieldByField) {
    const auto result = import_ok(import_fixture("bitwarden_export.json"));
    ASSERT_EQ(result.items.size(), 5u);
    EXPECT_EQ(result.unsupported_passkeys, 0u);
    EXPECT_EQ(result.archived + result.skipped_rows + result.attachments, 0u);
    constexpr std::int64_t kCreated = 1'705'305'600'000;  // 2024-01-15T08:00:00Z
    constexpr std::int64_t kRevised = 1'709'374'830'456;  // 2024-03-02T10:20:30.456Z
    for (const Item& item : result.items) {
        EXPECT_EQ(item.created_at, kCreated);
        EXPECT_EQ(item.updated_at, kRevised);
        EXPECT_FALSE(item.archived_at.has_value());
    }

    const Item& login_item = result.items[0];
    EXPECT_EQ(login_item.title.view(), "Example");
    EXPECT_EQ(login_item.notes.view(), "Line one\nLine two");
    EXPECT_TRUE(login_item.favorite);
    EXPECT_EQ(texts(login_item.tags), std::vector<std::string>{"Personal"});
    EXPECT_EQ(field_views(login_item), (std::vector<FieldView>{{"Recovery email", "r@example.com", kText},
                                                               {"PIN", "4321", kConcealed}}));
    const auto& login = std::get<Login>(login_item.content);
    EXPECT_EQ(texts(login.urls), (std::vector<std::string>{"https://example.com/login", "example.org"}));
    EXPECT_EQ(login.username.view(), "ana@example.com");
    EXPECT_EQ(login.password.view(), "correct horse");
    ASSERT_TRUE(login.totp.has_value());
    EXPECT_EQ(bytes_text(login.totp->secret), "Hello!\xDE\xAD\xBE\xEF");
    EXPECT_EQ(login.totp->digits, 8);
    EXPECT_EQ(login.totp->period, 60u);
    EXPECT_TRUE(login.sign_ins.empty() && login.previous_passwords.empty() && !login.password_recipe);
    ASSERT_EQ(login.passkeys.size(), 1u);
    const Passkey& passkey = login.passkeys[0];
    EXPECT_EQ(passkey.credential_id,
              SecretBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(passkey.rp_id.view(), "example.com");
    EXPECT_EQ(bytes_text(passkey.user_handle), "user-1");
    EXPECT_EQ(passkey.user_name.view(), "ana@example.com");
    EXPECT_EQ(passkey.user_display_name.view(), "Ana");
    EXPECT_EQ(passkey.sign_count, 3u);
    EXPECT_EQ(passkey.created_at, 1'706'788'800'000);  // 2024-02-01T12:00:00Z
    EXPECT_EQ(passkey.private_key.size(), 138u);

    const Item& card_item = result.items[1];
    EXPECT_EQ(card_item.title.view(), "Visa");
    EXPECT_TRUE(card_item.tags.empty() && card_item.fields.empty() && card_item.notes.empty());
    const auto& card = std::get<CreditCard>(card_item.content);
    EXPECT_EQ(card.issuer.view(), "Visa");  // the export's card brand
    EXPECT_TRUE(card.pin.empty());
    EXPECT_EQ(card.cardholder_name.view(), "Ana Example");
    EXPECT_EQ(card.number.view(), "4111111111111111");
    EXPECT_EQ(card.security_code.view(), "123");
    EXPECT_EQ(card.expiry, (CardExpiry{3, 2027}));

    const Item& identity_item = result.items[2];
    EXPECT_EQ(texts(identity_item.tags), std::vector<std::string>{"Personal"});
    EXPECT_EQ(field_views(identity_item),
              (std::vector<FieldView>{{"title", "Ms", kText},
                                      {"username", "anaex", kText},
                                      {"passport number", "X1234567", kConcealed},
                                      {"license number", "D7654321", kConcealed}}));
    const Identity& identity = *std::get<Boxed<Identity>>(identity_item.content);
    EXPECT_EQ(identity.entity, IdentityEntity::Person);
    EXPECT_EQ(identity.first_name.view(), "Ana");
    EXPECT_EQ(identity.middle_name.view(), "B");
    EXPECT_EQ(identity.last_name.view(), "Example");
    EXPECT_EQ(identity.email.view(), "ana@example.com");
    EXPECT_EQ(identity.phone.view(), "555-0100");
    EXPECT_EQ(identity.company.view(), "Acme");
    EXPECT_EQ(identity.tax_id.view(), "123-45-6789");
    EXPECT_EQ(identity.address, (Address{"1 Main St", "Apt 2, Floor 3", "Springfield", "IL", "62701", "US"}));
    EXPECT_TRUE(identity.legal_name.empty() && identity.trade_name.empty() &&
                identity.state_registration.empty());

    const Item& note = result.items[3];
    EXPECT_EQ(content_kind(note.content), ItemContentKind::SecureNote);
    EXPECT_EQ(note.notes.view(), "ssid: home\npassword: in the drawer");
    EXPECT_EQ(texts(note.tags), std::vector<std::string>{"Work/Servers"});
    EXPECT_TRUE(note.fields.empty());  // its "secureNote" member gives nothing

    const Item& ssh = result.items[4];
    EXPECT_EQ(content_kind(ssh.content), ItemContentKind::SecureNote);
    ASSERT_EQ(ssh.fields.size(), 3u);
    EXPECT_EQ(ssh.fields[0].label.view(), "private key");
    EXPECT_TRUE(ssh.fields[0].value.view().starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    EXPECT_EQ(ssh.fields[0].kind, kConcealed);
    EXPECT_EQ(field_views(ssh)[1], FieldView("public key", ssh.fields[1].value.view(), kText));
    EXPECT_TRUE(ssh.fields[1].value.view().starts_with("ssh-ed25519 "));
    EXPECT_EQ(field_views(ssh)[2],
              FieldView("fingerprint", "SHA256:mL9cMQV4k2uWJ4vEoUdJ5LLQ8uC7zVXqoqfHl3Gmi0c", kText));
}

TEST(BitwardenImport, FoldersBecomeTags) {
    const auto result = import_ok(R"({"items":[
        {"folderId":"f1"},{"folderId":"blank"},{"folderId":"none"},{"folderId":"f2"},{}],
        "folders":[{"id":"f1","name":" Home "},["f1","Other"],{"id":"blank","name":"  "},["f2"],{"name":"x","id":"f3","extra":1}]})");
    ASSERT_EQ(result.items.size(), 5u);
    EXPECT_EQ(texts(result.items[0].tags), std::vector<std::string>{"Home"});
    for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(result.items[i].tags.empty()) << i;
}

// An organisation's collections are its shared folders: each entry's collections become tags
// after its folder, in the entry's order; an identifier no collection has adds nothing.
TEST(BitwardenImport, CollectionsBecomeTags) {
    const auto result = import_ok(R"({"items":[
        {"folderId":"f1","collectionIds":["c2","c1"]},{"collectionIds":["none"]},{"collectionIds":null},
        {"collectionIds":["c1","c3"]}],
        "folders":[{"id":"f1","name":"Home"}],
        "collections":[{"id":"c1","organizationId":"o","name":"Team A","externalId":null},
                       {"id":"c2","organizationId":"o","name":" Finance "},{"id":"c3","name":"Home"}]})");
    ASSERT_EQ(result.items.size(), 4u);
    EXPECT_EQ(texts(result.items[0].tags), (std::vector<std::string>{"Home", "Finance", "Team A"}));
    EXPECT_TRUE(result.items[1].tags.empty());
    EXPECT_TRUE(result.items[2].tags.empty());
    EXPECT_EQ(texts(result.items[3].tags), (std::vector<std::string>{"Team A", "Home"}));
}

// Earlier passwords are kept: a login's as its previous passwords, newest first and as many as
// a login holds, the rest and those of other kinds as concealed fields; an identity's title
// ("Dr") as a field.
TEST(BitwardenImport, PasswordHistoriesAndIdentityTitlesAreKept) {
    std::string twelve;
    for (int i = 0; i < 12; ++i) {
        if (i > 0) twelve += ",";
        twelve += R"({"lastUsedDate":"2024-01-)" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) +
                  R"(T00:00:00.000Z","password":"p)" + std::to_string(i + 1) + R"("})";
    }
    struct Case {
        const char* name;
        std::string entry;
        std::vector<std::pair<std::string, std::int64_t>> previous;
        std::vector<FieldView> fields;
    };
    const Case kCases[] = {
        {"a login's history out of order",
         R"({"type":1,"login":{"password":"now"},"passwordHistory":[
             {"lastUsedDate":"2023-01-01T00:00:00.000Z","password":"old"},
             {"lastUsedDate":"2024-06-01T12:00:00.000Z","password":"newer"},{"password":"  "}]})",
         {{"newer", 1'717'243'200'000}, {"old", 1'672'531'200'000}},
         {}},
        {"a date that does not read",
         R"({"type":1,"login":{},"passwordHistory":[["x","soon"]]})",
         {{"x", 0}},
         {}},
        {"more than a login holds",
         R"({"type":1,"login":{},"passwordHistory":[)" + twelve + "]}",
         {{"p12", 1'705'017'600'000},
          {"p11", 1'704'931'200'000},
          {"p10", 1'704'844'800'000},
          {"p9", 1'704'758'400'000},
          {"p8", 1'704'672'000'000},
          {"p7", 1'704'585'600'000},
          {"p6", 1'704'499'200'000},
          {"p5", 1'704'412'800'000},
          {"p4", 1'704'326'400'000},
          {"p3", 1'704'240'000'000}},
         {{"previous password", "p2", kConcealed}, {"previous password", "p1", kConcealed}}},
        {"a note's history",
         R"({"type":2,"passwordHistory":[{"password":"pw"}]})",
         {},
         {{"previous password", "pw", kConcealed}}},
        {"an identity's title",
         R"({"type":4,"identity":{"title":"Dr","firstName":"Ana","username":"ana"}})",
         {},
         {{"title", "Dr", kText}, {"username", "ana", kText}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto result = import_ok(with_items(c.entry));
        ASSERT_EQ(result.items.size(), 1u);
        const Item& item = result.items[0];
        EXPECT_EQ(field_views(item), c.fields);
        std::vector<std::pair<std::string, std::int64_t>> previous;
        if (const auto* login = std::get_if<Login>(&item.content)) {
            for (const auto& p : login->previous_passwords)
                previous.emplace_back(std::string(p.password.view()), p.replaced_at);
        }
        EXPECT_EQ(previous, c.previous);
    }
}

TEST(BitwardenImport, KindsAndTheirFields) {
    struct Case {
        const char* name;
        const char* entry;
        ItemContentKind kind;
        std::vector<FieldView> fields;
    };
    const Case kCases[] = {
        {"type 1 without login", R"({"type":1,"card":{"number":"4111"}})", ItemContentKind::SecureNote, {}},
        {"no type", R"({"login":{"username":"a"}})", ItemContentKind::SecureNote, {}},
        {"type 1 with an empty login", R"({"type":1,"login":{}})", ItemContentKind::Login, {}},
        {"type 3 ignores its ssh key and object members",
         R"({"type":3,"card":{},"sshKey":{"privateKey":"k"},"data":{"a":"b"}})",
         ItemContentKind::CreditCard,
         {}},
        {"type 5 with an ssh key",
         R"({"type":5,"sshKey":["priv","pub"," "]})",
         ItemContentKind::SecureNote,
         {{"private key", "priv", kConcealed}, {"public key", "pub", kText}}},
        {"unknown type with an object member",
         R"({"type":9,"data":{"label":"L","cardNumber":"4111","flag":true,"nothing":null,"list":[1]}})",
         ItemContentKind::SecureNote,
         {{"cardNumber", "4111", kConcealed}, {"label", "L", kText}}},
        {"object members in key order, numbers as text",
         R"({"type":2,"z":{"Pin":1234,"b":-2,"c":0.5," blank ":"  "},"a":{"SECRET word":"s"},"secureNote":{"x":"y"}})",
         ItemContentKind::SecureNote,
         {{"SECRET word", "s", kConcealed},
          {"Pin", "1234", kConcealed},
          {"b", "-2", kText},
          {"c", "0.5", kText}}},
        {"custom field kinds",
         R"({"fields":[["a","1",0],["b","2",1],["c","3",2],["d","4",3],["e","5",200],["f"," ",1]]})",
         ItemContentKind::SecureNote,
         {{"a", "1", kText}, {"b", "2", kConcealed}, {"c", "3", kText}, {"e", "5", kText}}},
        {"blank one-time code", R"({"type":1,"login":{"totp":"   "}})", ItemContentKind::Login, {}},
        {"unreadable one-time code after the fields",
         R"({"type":1,"fields":[["x","y"]],"login":{"totp":"  not base32!  "}})",
         ItemContentKind::Login,
         {{"x", "y", kText}, {"TOTP", "not base32!", kConcealed}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto result = import_ok(with_items(c.entry));
        ASSERT_EQ(result.items.size(), 1u);
        EXPECT_EQ(content_kind(result.items[0].content), c.kind);
        EXPECT_EQ(field_views(result.items[0]), c.fields);
        if (const auto* login = std::get_if<Login>(&result.items[0].content)) {
            EXPECT_FALSE(login->totp.has_value());
        }
    }
}

TEST(BitwardenImport, UrisTrimmedAndBlankOnesDropped) {
    const auto result = import_ok(with_items(
        R"({"type":1,"login":{"uris":[{"uri":""},{"uri":"  "},{"uri":null},{"uri":" a.example "},["b"]]}})"));
    EXPECT_EQ(texts(std::get<Login>(result.items[0].content).urls),
              (std::vector<std::string>{"a.example", "b"}));
}

TEST(BitwardenImport, DatesThatDoNotReadTakeTheClock) {
    const auto result = import_ok(with_items(
        R"({"creationDate":"yesterday"},{"revisionDate":"2024-03-02T10:20:30Z"},{"creationDate":"2024-01-15T08:00:00Z"})"));
    ASSERT_EQ(result.items.size(), 3u);
    EXPECT_EQ(result.items[0].created_at, kNow);
    EXPECT_EQ(result.items[0].updated_at, kNow);
    EXPECT_EQ(result.items[1].created_at, kNow);
    EXPECT_EQ(result.items[1].updated_at, 1'709'374'830'000);
    EXPECT_EQ(result.items[2].updated_at, 1'705'305'600'000);
}

// A fresh P-256 key from OpenSSL: its PKCS#8 form and its SubjectPublicKeyInfo.
struct GeneratedKey {
    std::vector<std::uint8_t> pkcs8;
    std::vector<std::uint8_t> spki;
};

GeneratedKey generate_p256_key() {
    GeneratedKey out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    EXPECT_NE(key, nullptr);
    if (!key) return out;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    out.pkcs8.assign(der, der + len);
    OPENSSL_clear_free(der, static_cast<std::size_t>(len));
    PKCS8_PRIV_KEY_INFO_free(info);
    der = nullptr;
    len = i2d_PUBKEY(key, &der);
    out.spki.assign(der, der + len);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return out;
}

bool verify_es256(std::span<const std::uint8_t> spki, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t> der_signature) {
    const unsigned char* p = spki.data();
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (!pub) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
                    EVP_DigestVerify(ctx, der_signature.data(), der_signature.size(), message.data(),
                                     message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pub);
    return ok;
}

// One login entry holding one passkey whose members are the defaults below with `changes`
// put in front (a later repeated key would fail the entry, so each case names each key once).
std::string passkey_entry(const std::string& key_value, const std::string& members) {
    return R"({"type":1,"creationDate":"2024-01-15T08:00:00Z","login":{"fido2Credentials":[{)" + members +
           R"("keyValue":")" + key_value + R"(","rpId":"example.com"}]}})";
}

constexpr const char* kGood =
    R"("credentialId":"b64.AQIDBA","keyAlgorithm":"ECDSA","keyCurve":"P-256","userHandle":"dXNlci0x",)";

TEST(BitwardenImport, PasskeysAcceptedOrCounted) {
    const GeneratedKey key = generate_p256_key();
    const std::string good_key = base64url_encode(key.pkcs8);
    std::vector<std::uint8_t> noise(40);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
    struct Case {
        const char* name;
        std::string members;
        std::string key_value;
        bool kept;
        std::uint32_t sign_count = 0;
    };
    const std::string alg = R"("keyAlgorithm":"ECDSA","keyCurve":"P-256",)";
    const std::string ids = R"("credentialId":"b64.AQIDBA",)";
    const Case kCases[] = {
        {"upper case names", kGood, good_key, true},
        {"lower case names", ids + R"("keyAlgorithm":"ecdsa","keyCurve":"p-256",)", good_key, true},
        {"another curve", ids + R"("keyAlgorithm":"ECDSA","keyCurve":"ed25519",)", good_key, false},
        {"another algorithm", ids + R"("keyAlgorithm":"EdDSA","keyCurve":"P-256",)", good_key, false},
        {"key that is not base64", kGood, "not*base64", false},
        {"key of random bytes", kGood, base64url_encode(noise), false},
        {"key in padded standard base64", kGood, base64_encode(key.pkcs8), true},
        {"identifier neither base64 nor a UUID", alg + R"("credentialId":"b64.a",)", good_key, false},
        {"identifier as a braced UUID", alg + R"("credentialId":"{5d0c3a8e-2f1b-4c6d-9e7f-0a1b2c3d4e01}",)",
         good_key, true},
        {"identifier without the prefix", alg + R"("credentialId":"AQIDBA",)", good_key, false},
        {"user handle not base64", alg + ids + R"("userHandle":"@@",)", good_key, false},
        {"counter 7", kGood + std::string(R"("counter":7,)"), good_key, true, 7},
        {"counter text 7", kGood + std::string(R"("counter":"7",)"), good_key, true, 7},
        {"counter text with spaces", kGood + std::string(R"("counter":" 7 ",)"), good_key, true, 7},
        {"counter with a plus", kGood + std::string(R"("counter":"+7",)"), good_key, true, 7},
        {"counter at the top", kGood + std::string(R"("counter":4294967295,)"), good_key, true, 4294967295u},
        {"counter -1", kGood + std::string(R"("counter":-1,)"), good_key, true, 0},
        {"counter too large", kGood + std::string(R"("counter":4294967296,)"), good_key, true, 0},
        {"counter text too large", kGood + std::string(R"("counter":"4294967296",)"), good_key, true, 0},
        {"counter with a fraction", kGood + std::string(R"("counter":1.5,)"), good_key, true, 0},
        {"counter not a number", kGood + std::string(R"("counter":"x",)"), good_key, true, 0},
        {"counter as an object", kGood + std::string(R"("counter":{"n":7},)"), good_key, true, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto result = import_ok(with_items(passkey_entry(c.key_value, c.members)));
        ASSERT_EQ(result.items.size(), 1u);
        const auto& login = std::get<Login>(result.items[0].content);
        EXPECT_EQ(login.passkeys.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(result.unsupported_passkeys, c.kept ? 0u : 1u);
        if (!c.kept || login.passkeys.empty()) continue;
        EXPECT_EQ(login.passkeys[0].sign_count, c.sign_count);
        EXPECT_EQ(login.passkeys[0].private_key, SecretBytes(key.pkcs8.begin(), key.pkcs8.end()));
        EXPECT_EQ(login.passkeys[0].created_at, 1'705'305'600'000);  // the entry's, having none of its own
    }
}

TEST(BitwardenImport, PaddedStandardIdentifierEqualsUrlSafe) {
    const GeneratedKey key = generate_p256_key();
    const std::string key_value = base64url_encode(key.pkcs8);
    // Bytes whose encodings hold both "+/" and "-_" and need padding.
    const std::vector<std::uint8_t> id{0xFB, 0xFF, 0xBF, 0xFE, 0x3E};
    const std::string standard = base64_encode(id);
    const std::string url_safe = base64url_encode(id);
    ASSERT_NE(standard, url_safe);
    auto credential_of = [&](const std::string& text) {
        auto result = import_ok(with_items(passkey_entry(
            key_value,
            R"("keyAlgorithm":"ECDSA","keyCurve":"P-256","credentialId":"b64.)" + text + R"(",)")));
        const auto& passkeys = std::get<Login>(result.items.at(0).content).passkeys;
        return passkeys.empty() ? SecretBytes{} : passkeys[0].credential_id;
    };
    EXPECT_EQ(credential_of(standard), SecretBytes(id.begin(), id.end()));
    EXPECT_EQ(credential_of(url_safe), SecretBytes(id.begin(), id.end()));
}

TEST(BitwardenImport, ImportedPasskeySigns) {
    const GeneratedKey key = generate_p256_key();
    auto result = import_bitwarden_json(with_items(passkey_entry(base64url_encode(key.pkcs8), kGood)), kNow);
    ASSERT_TRUE(result.has_value());
    auto& passkeys = std::get<Login>(result->items.at(0).content).passkeys;
    ASSERT_EQ(passkeys.size(), 1u);
    std::array<std::uint8_t, 32> client_data_hash{};
    client_data_hash.fill(0x5A);
    auto assertion = passkey_sign(passkeys[0], client_data_hash);
    ASSERT_TRUE(assertion.has_value());
    std::vector<std::uint8_t> message(assertion->authenticator_data.begin(),
                                      assertion->authenticator_data.end());
    message.insert(message.end(), client_data_hash.begin(), client_data_hash.end());
    EXPECT_TRUE(verify_es256(key.spki, message, assertion->signature));
}

TEST(BitwardenImport, CardExpiry) {
    struct Case {
        const char* month;
        const char* year;
        std::optional<CardExpiry> expiry;
    };
    const Case kCases[] = {
        {"3", "2027", CardExpiry{3, 2027}},
        {"03", "27", CardExpiry{3, 2027}},
        {"+3", "+27", CardExpiry{3, 2027}},
        {" 12 ", "0", CardExpiry{12, 2000}},
        {"1", "99", CardExpiry{1, 2099}},
        {"1", "100", CardExpiry{1, 100}},
        {"13", "2027", std::nullopt},
        {"0", "2027", std::nullopt},
        {"3", "", std::nullopt},
        {"3", "70000", std::nullopt},
        {"-3", "2027", std::nullopt},
        {"+", "2027", std::nullopt},
        {"++3", "2027", std::nullopt},
        {"3", "20 27", std::nullopt},
        {"256", "2027", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.month) + " / " + c.year);
        const auto result = import_ok(with_items(std::string(R"({"type":3,"card":{"expMonth":")") + c.month +
                                                 R"(","expYear":")" + c.year + R"("}})"));
        EXPECT_EQ(std::get<CreditCard>(result.items.at(0).content).expiry, c.expiry);
    }
}

TEST(BitwardenImport, AddressSecondLine) {
    struct Case {
        const char* address2;
        const char* address3;
        const char* line2;
    };
    const Case kCases[] = {{"Apt 2", "Floor 3", "Apt 2, Floor 3"},
                           {"Apt 2", "  ", "Apt 2"},
                           {"", " Floor 3", " Floor 3"},
                           {" ", "", ""}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line2);
        const auto result = import_ok(with_items(std::string(R"({"type":4,"identity":{"address2":")") +
                                                 c.address2 + R"(","address3":")" + c.address3 + R"("}})"));
        EXPECT_EQ(std::get<Boxed<Identity>>(result.items.at(0).content)->address.line2.view(), c.line2);
    }
}

// A document whose deepest container, inside an entry's extras, stands `depth` levels deep
// (the top object, the items array and the entry count as three).
std::string nested_in_extras(std::size_t depth) {
    const std::size_t arrays = depth - 3;
    return R"({"items":[{"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}]}";
}

TEST(BitwardenImport, NestingBudget) {
    EXPECT_TRUE(import_bitwarden_json(nested_in_extras(127), kNow).has_value());
    // Nesting past the budget is a damaged file, not one of another format.
    auto over = import_bitwarden_json(nested_in_extras(128), kNow);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), ImportFailure(ImportError::Invalid));

    constexpr std::size_t kHostile = 100'000;
    auto hostile = import_bitwarden_json(nested_in_extras(kHostile), kNow);
    ASSERT_FALSE(hostile.has_value());
    EXPECT_EQ(hostile.error(), ImportFailure(ImportError::Invalid));
    auto unclosed = import_bitwarden_json(R"({"items":[{"x":)" + std::string(kHostile, '['), kNow);
    EXPECT_FALSE(unclosed.has_value());
    // A skipped value spends nothing, however deep: an unknown member of a login.
    auto skipped =
        import_bitwarden_json(with_items(R"({"type":1,"login":{"zz":)" + std::string(kHostile, '[') +
                                         std::string(kHostile, ']') + "}}"),
                              kNow);
    EXPECT_TRUE(skipped.has_value());
}

// What an export keeps in memory follows what its items use: members of no use, however
// large, are checked and dropped, and a document that would still keep more values than its
// size allows is refused as too large.
TEST(BitwardenImport, ValuesOfNoUseAreNotKept) {
    std::string zeros;
    for (int i = 0; i < 200'000; ++i) zeros += i ? ",0" : "0";
    struct Case {
        const char* name;
        std::string text;
        std::optional<ImportError> error;
    };
    const Case kCases[] = {
        {"a big top-level member", R"({"other":[)" + zeros + R"(],"items":[{"type":2}]})", std::nullopt},
        {"a big array in an entry's extras", R"({"items":[{"type":2,"x":[)" + zeros + "]}]}", std::nullopt},
        {"a big object in an entry's extras", R"({"items":[{"type":2,"x":{"a":[)" + zeros + "]}}]}",
         std::nullopt},
        {"a cut-off big member", R"({"other":[)" + zeros, ImportError::Invalid},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_bitwarden_json(c.text, kNow);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(import_error_of(result.error()), c.error);
        } else {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->items.size(), 1u);
        }
    }
    // Many scalar members of an extras object are what a note's fields come from: kept, up to
    // the budget the text's size gives.
    std::string members;
    for (int i = 0; i < 50'000; ++i) members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    auto kept = import_bitwarden_json(R"({"items":[{"type":2,"x":{)" + members + "}}]}", kNow);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->items[0].fields.size(), 50'000u);
}

TEST(BitwardenImport, LenientBase64) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const Case kCases[] = {
        {"+/8=", std::vector<std::uint8_t>{0xFB, 0xFF}},
        {"-_8", std::vector<std::uint8_t>{0xFB, 0xFF}},
        {" AQID\n", std::vector<std::uint8_t>{1, 2, 3}},
        {"A=Q=ID", std::vector<std::uint8_t>{1, 2, 3}},
        {"", std::vector<std::uint8_t>{}},
        {"A", std::nullopt},
        {"AB", std::nullopt},
        {"AQ*D", std::nullopt},
        {"AQ ID", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto bytes = decode_base64_lenient(c.text);
        ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
        if (bytes) {
            EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), *c.bytes);
        }
    }
}

}  // namespace
}  // namespace kestrava::vault::transfer
