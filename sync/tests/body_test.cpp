// Request bodies byte for byte: insertion order, escaping, base64url, identifiers, the item
// write, device and key-derivation objects, and the system version they carry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kestrava/sync/client/item_body.hpp"
#include "kestrava/sync/client/signin.hpp"
#include "test_support.hpp"

namespace kestrava::sync {
namespace {

using namespace testing;

// Byte i is i * 0x11, from 00 up to 0xff at i = 15, so the sixteen bytes all differ and the text
// form reads 00112233-4455-6677-8899-aabbccddeeff. A swapped byte or a misplaced hyphen shows up
// in every body that carries this id.
const IdBytes kCountingId = [] {
    IdBytes id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 0x11);
    return id;
}();

// Bodies are compared as text and not as parsed JSON, so member order, spacing and escaping all
// count in the expectations below.
std::string written(const JsonObject& o) {
    return text_of(write_json(o));
}

TEST(Body, InsertKeepsFirstPositionAndHandsBackTheOldValue) {
    JsonObject o;
    EXPECT_FALSE(o.insert("b", JsonValue::uint(1)).has_value());
    EXPECT_FALSE(o.insert("a", JsonValue::uint(2)).has_value());
    // Writing an existing key again replaces the value in place: "b" went in before "a" and stays
    // ahead of it, and the old value 1 comes back to the caller. An empty result means the key was
    // new.
    auto old = o.insert("b", JsonValue::text("second"));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(*old, JsonValue::uint(1));
    EXPECT_EQ(written(o), R"({"b":"second","a":2})");
    EXPECT_EQ(written(JsonObject{}), "{}");
}

TEST(Body, ValuesAndEscaping) {
    JsonObject o;
    o.insert("t", JsonValue::text(std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f") + "é"));
    o.insert("n", JsonValue::null());
    o.insert("f", JsonValue::boolean(false));
    o.insert("i", JsonValue::sint(-5));
    // The largest unsigned value has to keep all twenty digits; a writer going through a signed
    // integer or a double would print -1 or a rounded number.
    o.insert("u", JsonValue::uint(UINT64_MAX));
    o.insert("l", JsonValue::array({JsonValue::uint(0), JsonValue::array({})}));
    EXPECT_EQ(written(o),
              "{\"t\":\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\",\"n\":null,\"f\":false,"
              "\"i\":-5,\"u\":18446744073709551615,\"l\":[0,[]]}");
}

TEST(Body, Base64urlAndIdentifiers) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    // FB FF is 11111011 11111111; cut into sixes and filled with two zero bits it gives 62, 63 and
    // 60, which are "-", "_" and "8". That one case covers both characters in which base64url
    // differs from standard base64, as well as the missing padding.
    const Case cases[] = {
        {"empty", {}, ""},
        {"two bytes FB FF", {0xfb, 0xff}, "-_8"},
        {"three bytes", {1, 2, 3}, "AQID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64url_encode(c.bytes), JsonValue::text(c.text));
    }
    // 32 bytes are 256 bits, which take 43 characters of six bits; a padded encoder would return
    // 44, the last one "=".
    const std::vector<std::uint8_t> key(32, 0xff);
    // as_text hands out a pointer, so the encoded value gets a name and lives as long as the
    // pointer is used.
    const JsonValue value = base64url_encode(key);
    const auto* text = value.as_text();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->size(), 43u);
    EXPECT_EQ(text->find('='), std::string::npos);
    EXPECT_EQ(uuid_value(kCountingId), JsonValue::text("00112233-4455-6677-8899-aabbccddeeff"));
}

TEST(Body, AttachingSetsTheContentTypeUnlessOneIsThere) {
    LoopbackServer server(answer(204));
    const ServiceClient client = client_for(server);
    JsonObject body;
    body.insert("purpose", JsonValue::text("session"));
    body.insert("deviceId", uuid_value(kCountingId));

    auto plain = start_request(client, Method::Post, "v1/auth/challenges");
    ASSERT_TRUE(plain.has_value());
    attach_json(*plain, body);
    ASSERT_TRUE(read_empty_response(*plain).has_value());

    auto typed = start_request(client, Method::Put, "v1/x");
    ASSERT_TRUE(typed.has_value());
    // The header has to be there before attach_json runs, because the rule under test is that
    // attaching leaves an existing content type alone. The name is sent capitalised and looked up
    // in lower case below, as the test server records it.
    typed->headers.emplace_back("Content-Type", "application/merge-patch+json");
    attach_json(*typed, JsonObject{});
    ASSERT_TRUE(read_empty_response(*typed).has_value());

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"purpose":"session","deviceId":"00112233-4455-6677-8899-aabbccddeeff"})");
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].body, "{}");
    EXPECT_EQ(seen[1].headers.at("content-type"), "application/merge-patch+json");
}

// A signature with every byte equal to b. With b = 0 its 64 bytes encode to 86 times "A", the text
// kSigA holds.
vault::Signature sig(std::uint8_t b) {
    vault::Signature s;
    s.fill(b);
    return s;
}
const std::string kSigA(86, 'A');

TEST(Body, ItemWrite) {
    // Untouched optional parts (ownerAccess, owner, creatorAccess, conflict) leave no member
    // behind, not even null, while access, history and previous are written even when they are
    // empty or default.
    ItemWrite minimal;
    minimal.previous.ciphertext = {1};
    EXPECT_EQ(written(build_item_upload_json(minimal)),
              R"({"baseVersion":0,"version":0,"keyEpoch":0,"ciphertext":"","signature":")" + kSigA +
                  R"(","access":[],"history":[],"previous":{"ciphertext":"AQ","signature":")" + kSigA +
                  R"("}})");

    // With everything set, the optional members stand between the item's signature and "access",
    // in a fixed order that doesn't depend on the order of the assignments here. Different small
    // byte strings (9 gives "CQ", 2 gives "Ag") show which field ended up where.
    ItemWrite full;
    full.base_version = 3;
    full.version = 4;
    full.key_epoch = 2;
    full.ciphertext = {0xfb, 0xff};
    full.owner_access = KeyWrapBody{5, {1, 2, 3}, sig(0)};
    full.owner_space = kCountingId;
    full.creator_access = KeyWrapBody{6, {}, sig(0)};
    full.conflict = ConflictBody{2, {9}, sig(0)};
    full.access.push_back({"group", kCountingId, "view", 7, {1}, sig(0)});
    full.history.push_back({{2}, sig(0), kCountingId});
    EXPECT_EQ(
        written(build_item_upload_json(full)),
        R"({"baseVersion":3,"version":4,"keyEpoch":2,"ciphertext":"-_8","signature":")" + kSigA +
            R"(","ownerAccess":{"granteeKeyEpoch":5,"wrappedKey":"AQID","signature":")" + kSigA +
            R"("},"owner":{"type":"space","id":"00112233-4455-6677-8899-aabbccddeeff"},)"
            R"("creatorAccess":{"granteeKeyEpoch":6,"wrappedKey":"","signature":")" +
            kSigA + R"("},"conflict":{"baseVersion":2,"ciphertext":"CQ","signature":")" + kSigA +
            R"("},"access":[{"granteeType":"group","granteeId":"00112233-4455-6677-8899-aabbccddeeff",)"
            R"("permission":"view","granteeKeyEpoch":7,"wrappedKey":"AQ","signature":")" +
            kSigA + R"("}],"history":[{"ciphertext":"Ag","signature":")" + kSigA +
            R"(","id":"00112233-4455-6677-8899-aabbccddeeff"}],"previous":{"ciphertext":"","signature":")" +
            kSigA + R"("}})");
}

TEST(Body, DeviceAndKdf) {
    const std::vector<std::uint8_t> key(32, 0);
    const std::string key_text(43, 'A');
    // Without a system version the osVersion member is left out altogether; with one it comes
    // last, as the second call shows.
    EXPECT_EQ(
        written(build_device_json(kCountingId, "My PC", "linux", key, std::nullopt)),
        R"({"id":"00112233-4455-6677-8899-aabbccddeeff","name":"My PC","platform":"linux","publicKey":")" +
            key_text + R"("})");
    EXPECT_EQ(
        written(build_device_json(kCountingId, "My PC", "linux", key, "12")),
        R"({"id":"00112233-4455-6677-8899-aabbccddeeff","name":"My PC","platform":"linux","publicKey":")" +
            key_text + R"(","osVersion":"12"})");
    KdfRecord kdf;
    kdf.salt.fill(0);
    kdf.params = {19456, 2, 1};
    EXPECT_EQ(written(build_kdf_json(kdf)),
              R"({"salt":"AAAAAAAAAAAAAAAAAAAAAA","memoryKib":19456,"iterations":2,"parallelism":1})");
    vault::PublicKey pk{};
    EXPECT_EQ(written(build_keyset_json(pk, std::vector<std::uint8_t>{1, 2, 3}, sig(0))),
              R"({"publicKey":")" + key_text + R"(","keyset":"AQID","signature":")" + kSigA + R"("})");
}

TEST(Body, SystemVersionFromOsRelease) {
    // The process id in the name keeps test processes running at the same time from writing to
    // each other's file.
    const auto dir = std::filesystem::temp_directory_path() / ("kestrava-os-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        const char* content;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"debian",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "12"},
        {"unquoted", "VERSION_ID=22.04\n", "22.04"},
        {"single quotes", "VERSION_ID='39'\n", "39"},
        {"absent (rolling release)", "NAME=Arch\nBUILD_ID=rolling\n", std::nullopt},
        {"empty", "VERSION_ID=\"\"\n", std::nullopt},
        {"blank", "VERSION_ID=\"  \"\n", std::nullopt},
        {"not UTF-8", "VERSION_ID=\"\xff\"\n", std::nullopt},
        {"commented out", "# VERSION_ID=1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "os-release";
        // The stream is a temporary, so it's flushed and closed at the end of this statement,
        // before the file is read. Opening it also truncates what the previous case wrote.
        std::ofstream(path) << c.content;
        EXPECT_EQ(read_system_version(path.string()), c.version);
    }
    // A file that can't be found gives the same empty answer as one without a usable VERSION_ID.
    // The checks in this test are EXPECTs, so the directory is removed even after a failed case.
    EXPECT_EQ(read_system_version((dir / "missing").string()), std::nullopt);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrava::sync
