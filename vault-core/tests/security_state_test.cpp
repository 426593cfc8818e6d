/*
 * Checks how the security record is read, changed and written, from JSON text up to a record
 * store. There are two ways to read it: a strict typed state for making alerts, which falls back
 * to the default as a whole, and a loose JSON object for changes, which keeps unknown keys and
 * their order. Changes go through the object, so fields this code does not know survive a rewrite.
 * Reading the typed state wipes the plaintext handed in, and a locked store must not lead to a
 * write.
 */
#include "kestrava/vault/security/security_state.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kestrava::vault {
namespace {

// Wrapped in an optional because the readers also accept a missing record.
std::optional<SecretBytes> plaintext_of(std::string_view text) {
    return SecretBytes(text.begin(), text.end());
}

SecurityState read_state(std::string_view text) {
    auto plaintext = plaintext_of(text);
    return security_state_from_plaintext(plaintext);
}

SecurityObject object_of(std::string_view text) {
    auto plaintext = plaintext_of(text);
    return security_object_from_plaintext(plaintext);
}

const std::string kFp1(32, 'a');
const std::string kFp2(32, 'b');
const std::string kStateItemId = "00112233-4455-6677-8899-aabbccddeeff";

// One bad field anywhere turns the whole state into the default, not just that field. Most bad
// cases set breach_check to true for this reason: a reader that kept the good parts would return
// true and fail the comparison.
TEST(SecurityState, ReadsTheTypedViewOrTheDefault) {
    SecurityState full;
    full.breach_check = true;
    full.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
    full.breaches[SecretString(kFp1)] = {7};
    full.breaches[SecretString(kFp2)] = {4294967295u};
    full.dismissed.push_back({kStateItemId, AlertKind::ExpiringSoon, "1798675200000"});

    SecurityState checking;
    checking.breach_check = true;
    auto with_breach = [](const std::string& fp, std::uint32_t count) {
        SecurityState s;
        s.breaches[SecretString(fp)] = {count};
        return s;
    };
    // Inside the outer object these 128 brackets make 129 levels, one too many; the allowed case
    // has 127 and reaches exactly 128.
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    struct Case {
        const char* name;
        std::string text;
        SecurityState want;
    };
    // A count has to fit 32 bits: 4294967295 is read, 4294967296 spoils the record. Repeated keys
    // differ by place: a fingerprint given twice takes the later value, but a known field given
    // twice, such as breach_check or count, makes the record unreadable.
    const Case kCases[] = {
        {"full record, unknown keys skipped",
         R"({"salt":"c2FsdHNhbHRzYWx0c2FsdA==","x":[1,{"y":null}],"breaches":{")" + kFp1 +
             R"(":{"count":7,"extra":1},")" + kFp2 +
             R"(":{"count":4294967295}},"dismissed":[{"basis":"1798675200000","item_id":")" + kStateItemId +
             R"(","kind":"expiring_soon","note":"x"}],"breach_check":true} )"
             "\n",
         full},
        {"empty object", "{}", {}},
        {"fingerprint twice: the later wins",
         R"({"breaches":{")" + kFp1 + R"(":{"count":1},")" + kFp1 + R"(":{"count":2}}})",
         with_breach(kFp1, 2)},
        {"kind with a capital",
         R"({"breach_check":true,"dismissed":[{"item_id":"x","kind":"Weak","basis":"b"}]})",
         {}},
        {"count too large", R"({"breach_check":true,"breaches":{"f":{"count":4294967296}}})", {}},
        {"count negative", R"({"breach_check":true,"breaches":{"f":{"count":-1}}})", {}},
        {"count fractional", R"({"breach_check":true,"breaches":{"f":{"count":2.5}}})", {}},
        {"count missing", R"({"breach_check":true,"breaches":{"f":{}}})", {}},
        {"salt not a string", R"({"breach_check":true,"salt":5})", {}},
        {"switch not a bool", R"({"breach_check":1})", {}},
        {"dismissal lacks basis", R"({"breach_check":true,"dismissed":[{"item_id":"x","kind":"weak"}]})", {}},
        {"key given twice", R"({"breach_check":true,"breach_check":true})", {}},
        {"count given twice", R"({"breach_check":true,"breaches":{"f":{"count":1,"count":1}}})", {}},
        {"text after the value", R"({"breach_check":true} x)", {}},
        {"not json", "breach_check=true", {}},
        {"not an object", "[true]", {}},
        {"deepest nesting allowed",
         R"({"breach_check":true,"x":)" + std::string(127, '[') + std::string(127, ']') + "}", checking},
        {"nesting too deep", R"({"breach_check":true,"x":)" + too_deep + "}", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_state(c.text), c.want);
    }
    std::optional<SecretBytes> none;
    EXPECT_EQ(security_state_from_plaintext(none), SecurityState{});
}

TEST(SecurityState, WipesThePlaintext) {
    auto plaintext = plaintext_of(R"({"salt":"secret-looking-salt-text"})");
    // Capacity and address are noted before the call, because afterwards the size is 0 and would
    // tell nothing about the bytes left behind.
    const std::size_t capacity = plaintext->capacity();
    const std::uint8_t* data = plaintext->data();
    const auto state = security_state_from_plaintext(plaintext);
    EXPECT_EQ(state.salt, "secret-looking-salt-text");
    EXPECT_TRUE(plaintext->empty());
    // The old pointer may be read only while the vector still owns that block, so a changed
    // address has to stop the test here.
    ASSERT_EQ(plaintext->data(), data);
    // Counts zeros over the whole capacity, not just the former length.
    EXPECT_EQ(std::count(data, data + capacity, 0), static_cast<long>(capacity));
}

// For changes, an unreadable record is replaced by an empty object instead of raising an error.
// That covers valid JSON of another type, such as [1]. A readable one loses its spacing but keeps
// its key order, z before a.
TEST(SecurityObject, UnreadableRecordsStartAgainEmpty) {
    EXPECT_EQ(object_of("not json").dump(), "{}");
    EXPECT_EQ(object_of("[1]").dump(), "{}");
    EXPECT_EQ(object_of(std::string(200, '[')).dump(), "{}");
    std::optional<SecretBytes> none;
    EXPECT_EQ(security_object_from_plaintext(none).dump(), "{}");
    EXPECT_EQ(object_of(R"({ "z" : 1, "a" : [ ] })").dump(), R"({"z":1,"a":[]})");
}

TEST(SecurityObject, WriterRefusesInvalidUtf8) {
    SecurityObject o = SecurityObject::object();
    // The byte 0xFF occurs nowhere in valid UTF-8, so this string cannot be written as JSON; the
    // writer must return an error and no text.
    o["salt"] = std::string("\xFF");
    auto text = security_object_to_plaintext(o);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), VaultError::Corrupted);
    EXPECT_EQ(vault_error_message(text.error()), "the vault data is corrupted or was modified");
}

TEST(SetBreachCheck, KeepsKeysInPlaceAndMakesTheSaltOnFirstWrite) {
    {
        // Switching off drops the breach results but keeps the salt, since dismissals rest on
        // fingerprints made with it.
        SecurityObject o = object_of(R"({"salt":"S","breaches":{"f":{"count":3}},"breach_check":true})");
        set_breach_check(o, false, {});
        EXPECT_EQ(security_object_to_plaintext(o)->view(),
                  R"({"salt":"S","breaches":{},"breach_check":false})");
    }
    {
        // Switching on changes the value where it stands and touches nothing else: the other keys
        // stay, and no breaches entry is added.
        SecurityObject o = object_of(R"({"salt":"S","other":{"k":[1,2]},"breach_check":false,"tail":null})");
        set_breach_check(o, true, {});
        EXPECT_EQ(o.dump(), R"({"salt":"S","other":{"k":[1,2]},"breach_check":true,"tail":null})");
    }
    {
        // First write of a new vault: the fingerprint key comes into being with the record.
        SecurityObject o = object_of("garbage");
        set_breach_check(o, true, {});
        ASSERT_EQ(o.size(), 2u);
        EXPECT_EQ(o.begin().key(), "breach_check");
        EXPECT_EQ(o["breach_check"], true);
        ASSERT_TRUE(o["salt"].is_string());
        const auto salt = o["salt"].get<std::string>();
        EXPECT_EQ(salt.size(), 24u);
        // 16 bytes fill 22 base64 characters, and two padding signs bring the length to 24.
        EXPECT_EQ(salt.substr(22), "==");
        SecurityObject again = o;
        set_breach_check(again, false, {});
        EXPECT_EQ(again["salt"], salt);  // the key never changes once made
    }
}

// Of six entries the first and the fifth match id and kind and go, whatever their basis. Entries
// that cannot be matched, such as the bare 7 or the one without item_id, are kept as they are.
TEST(Dismissals, WithoutRemovesEveryBasisOfThePairOnly) {
    const SecurityObject o = object_of(R"({"dismissed":[
        {"item_id":")" + kStateItemId + R"(","kind":"weak","basis":"one"},
        7,
        {"item_id":")" + kStateItemId + R"(","kind":"reused","basis":"one"},
        {"kind":"weak","basis":"x"},
        {"item_id":")" + kStateItemId + R"(","kind":"weak","basis":"two"},
        {"item_id":"other","kind":"weak","basis":"one"}]})");
    const auto left = dismissals_without(o, kStateItemId, AlertKind::Weak);
    ASSERT_EQ(left.size(), 4u);
    EXPECT_EQ(left[0], 7);
    EXPECT_EQ(left[1]["kind"], "reused");
    EXPECT_FALSE(left[2].contains("item_id"));
    EXPECT_EQ(left[3]["item_id"], "other");
    // A dismissed field that is not a list counts as having no entries.
    EXPECT_TRUE(dismissals_without(object_of(R"({"dismissed":{}})"), kStateItemId, AlertKind::Weak).empty());
}

TEST(Dismissals, IsDismissedNeedsTheSameIdKindAndBasis) {
    SecurityItemView item;
    item.id.bytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    ASSERT_EQ(item_id_text(item.id), kStateItemId);
    std::string upper = kStateItemId;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Ids are compared as exact text. The second entry names the same item in capitals and
    // therefore does not match.
    const std::vector<Dismissal> list = {{kStateItemId, AlertKind::Weak, "b1"},
                                         {upper, AlertKind::Reused, "b1"}};
    EXPECT_TRUE(is_dismissed(list, item, AlertKind::Weak, "b1"));
    EXPECT_FALSE(is_dismissed(list, item, AlertKind::Weak, "b2"));
    EXPECT_FALSE(is_dismissed(list, item, AlertKind::Breached, "b1"));
    EXPECT_FALSE(is_dismissed(list, item, AlertKind::Reused, "b1"));  // stored in upper case
}

// The named records of a vault, in memory; a locked vault refuses every call.
class MemoryRecordStore final : public SecurityRecordStore {
  public:
    // The transparent comparison lets find() take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> records;
    bool locked = false;
    // Counts the writes that got past the lock, so a test can tell that none took place.
    int stores = 0;

    std::expected<std::optional<SecretBytes>, VaultError> load_record(std::string_view name) override {
        if (locked) return std::unexpected(VaultError(VaultError::Locked));
        const auto it = records.find(name);
        // A missing record is a success with an empty value, kept apart from the Locked error.
        if (it == records.end()) return std::optional<SecretBytes>();
        return std::optional<SecretBytes>(SecretBytes(it->second.begin(), it->second.end()));
    }
    std::expected<void, VaultError> store_record(std::string_view name,
                                                 std::span<const std::uint8_t> plaintext) override {
        if (locked) return std::unexpected(VaultError(VaultError::Locked));
        ++stores;
        records[std::string(name)] = std::string(plaintext.begin(), plaintext.end());
        return {};
    }
};

// The typed readers turn any failure into the default state, so a locked vault reads as check off.
// The object reader passes the error on instead, because a writer that took a failed read for an
// empty record would overwrite what is stored.
TEST(SecurityRecordStoreOps, ReadersNeverFailWritersPassErrorsOn) {
    MemoryRecordStore store;
    EXPECT_EQ(load_security_state(store), SecurityState{});
    EXPECT_FALSE(breach_check_enabled(store));
    EXPECT_EQ(load_security_object(store)->dump(), "{}");

    ASSERT_TRUE(set_breach_check(store, true, {}).has_value());
    EXPECT_TRUE(breach_check_enabled(store));
    const std::string& stored = store.records.at("security");
    // Only the start is compared, since the salt that follows is made during the call.
    EXPECT_TRUE(stored.starts_with(R"({"breach_check":true,"salt":")")) << stored;

    store.records["security"] = R"({"odd":[1],"breach_check":true,"salt":"S","breaches":{"f":{"count":2}}})";
    ASSERT_TRUE(set_breach_check(store, false, {}).has_value());
    EXPECT_EQ(store.records.at("security"), R"({"odd":[1],"breach_check":false,"salt":"S","breaches":{}})");

    store.locked = true;
    EXPECT_EQ(load_security_state(store), SecurityState{});
    EXPECT_EQ(load_security_object(store).error(), VaultError::Locked);
    const int stores_before = store.stores;
    EXPECT_EQ(set_breach_check(store, true, {}).error(), VaultError::Locked);
    // The refused change reached no write, so the stored record is the one from before the lock.
    EXPECT_EQ(store.stores, stores_before);
}

}  // namespace
}  // namespace kestrava::vault
