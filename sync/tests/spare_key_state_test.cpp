// The spare-key queries: the next invitation to hand over, one key's entry, the answers given on
// this device laid over a fresh list, and JSON text members.
#include "kestrava/sync/backup/spare_key_state.hpp"

#include <gtest/gtest.h>

namespace kestrava::sync::spare_key_state_test {
namespace {

// Fills the whole id with one byte, so equal arguments give equal ids and the tables below can
// name an id by a small number.
IdBytes id_of(std::uint8_t b) {
    IdBytes id{};
    id.fill(b);
    return id;
}

CheckedPerson person(std::uint8_t b, std::string email) {
    CheckedPerson p;
    p.id = id_of(b);
    p.email = std::move(email);
    return p;
}

// With a person, that person's id is the invitation's id plus 0x40: invitation 4 gets person 0x44,
// so the two can't be mistaken for each other in a failed check. Without one, `inv.person` stays
// unset, which is the state of an invitation nobody has answered.
CheckedInvitation invitation(std::uint8_t id, std::uint8_t item, std::string email, bool with_person,
                             bool agreed, bool share) {
    CheckedInvitation inv;
    inv.invitation = id_of(id);
    inv.item = id_of(item);
    inv.email = email;
    if (with_person) inv.person = person(std::uint8_t(id + 0x40), email);
    inv.agreed = agreed;
    inv.share = share;
    return inv;
}

// An invitation qualifies when it has a person, is agreed or sharing, and isn't in the delivered
// set. Number 5 belongs to item 8 while the others belong to item 9, so the walk isn't tied to one
// item.
TEST(NextInvitationToDeliver, SkipsUnansweredAndDeliveredInListOrder) {
    const std::vector<CheckedInvitation> list = {
        invitation(1, 9, "a@x.io", false, true, false),  // agreed, but nobody answered yet
        invitation(2, 9, "b@x.io", true, false, false),  // a person, neither agreed nor sharing
        invitation(3, 9, "c@x.io", true, true, false),   // agreed: delivered already
        invitation(4, 9, "d@x.io", true, false, true),   // sharing at once
        invitation(5, 8, "e@x.io", true, true, false),   // agreed
    };
    // One cursor serves the loop and the last call. That last call passes an empty delivered set,
    // under which invitation 3 would qualify on a new walk, so getting nothing shows that the
    // cursor doesn't go back.
    InvitationCursor cursor{list};
    const std::set<IdBytes> delivered = {id_of(3)};
    std::vector<IdBytes> seen;
    while (auto next = next_invitation_to_deliver(cursor, delivered)) seen.push_back(next->invitation);
    EXPECT_EQ(seen, (std::vector<IdBytes>{id_of(4), id_of(5)}));
    // An exhausted cursor stays exhausted.
    EXPECT_FALSE(next_invitation_to_deliver(cursor, {}));
}

// A keeper record counts as current when its count equals the key's own count. With 2 against 3
// the keepers are left out, but the number of other holders still comes from the key: 3 - 1 = 2.
TEST(BuildSpareKeyEntry, KeepersOnlyFromACurrentRecordAndInvitationsOfTheItem) {
    const vault::ItemId key_item{id_of(9)};
    const Keeper bia{"bia@x.io", "Bia", id_of(0x21)};
    const std::optional<Backup> lists = Backup{
        {invitation(1, 9, "a@x.io", false, false, false), invitation(2, 8, "b@x.io", false, false, false),
         invitation(3, 9, "c@x.io", false, false, false)},
        {}};
    // A `key_count` of 0 must give 0 others. The count is unsigned, so a plain 0 - 1 would wrap to
    // 4294967295.
    struct Case {
        const char* name;
        std::uint32_t record_count;  // 0: no record
        std::uint32_t key_count;
        bool lists;
        std::size_t keepers;
        std::uint32_t others;
        std::vector<IdBytes> invitations;
    };
    const Case cases[] = {
        {"current record", 3, 3, true, 1, 2, {id_of(1), id_of(3)}},
        {"stale record: a keeper joined since", 2, 3, true, 0, 2, {id_of(1), id_of(3)}},
        {"no record, lists not loaded", 0, 1, false, 0, 0, {}},
        {"count 0 stays 0", 0, 0, true, 0, 0, {id_of(1), id_of(3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<vault::ItemId, KeeperRecord> records;
        // A count of 0 leaves the map empty, so those rows test a key with no record, not a record
        // that says 0.
        if (c.record_count) records[key_item] = KeeperRecord{std::nullopt, {bia}, c.record_count};
        const SpareKey key{key_item, c.key_count, kRecoveryCodeKind, true};
        const auto entry = build_spare_key_entry(c.lists ? lists : std::nullopt, records, key);
        EXPECT_EQ(entry.keepers.size(), c.keepers);
        EXPECT_EQ(entry.other_holders, c.others);
        // Comparing ids as a vector also checks order: 1 and 3 stay in list order, and 2 drops out
        // because it belongs to item 8.
        std::vector<IdBytes> ids;
        for (const auto& inv : entry.invitations) ids.push_back(inv.invitation);
        EXPECT_EQ(ids, c.invitations);
        EXPECT_EQ(entry.item, key_item);
        EXPECT_EQ(entry.kind, kRecoveryCodeKind);
    }
}

// Covers how local answers change the requests while the invitations beside them pass through
// untouched.
TEST(ApplyKeepingAnswers, DeclinedLeaveAgreedReadAgreedOthersAsSent) {
    const auto request = [](std::uint8_t id, bool agreed) {
        return KeepingRequest{id_of(id), person(std::uint8_t(id + 0x10), "p@x.io"), agreed};
    };
    const std::vector<CheckedInvitation> invitations = {invitation(7, 9, "a@x.io", false, false, false)};
    struct Case {
        const char* name;
        std::vector<KeepingRequest> keeping;
        // True means declined here and false means agreed here. So {2: true} removes request 2
        // even if the service already shows it as agreed, and {2: false} keeps it with `agreed`
        // set to true. An answer for an id that isn't in the list, such as 9, changes nothing.
        std::map<IdBytes, bool> answers;
        std::vector<KeepingRequest> expected;
    };
    const Case cases[] = {
        {"every request declined",
         {request(1, false), request(2, true)},
         {{id_of(1), true}, {id_of(2), true}},
         {}},
        {"agreed here before the service knows",
         {request(1, false), request(2, false), request(3, true)},
         {{id_of(2), false}},
         {request(1, false), request(2, true), request(3, true)}},
        {"order kept around a declined one",
         {request(1, false), request(2, false), request(3, false)},
         {{id_of(2), true}, {id_of(9), false}},
         {request(1, false), request(3, false)}},
        {"no answers", {request(1, false)}, {}, {request(1, false)}},
        {"no requests", {}, {{id_of(1), true}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Backup out = apply_keeping_answers(Backup{invitations, c.keeping}, c.answers);
        EXPECT_EQ(out.keeping, c.expected);
        EXPECT_EQ(out.invitations, invitations);
    }
}

// An empty string is still text and must come back as "", distinct from the nullopt of a missing
// or non-string member. Keys match by exact case, so "EMAIL" doesn't find "email".
TEST(JsonTextMember, OnlyStringMembersGiveText) {
    JsonObject o;
    o.insert("email", JsonValue::text("ana@x.io"));
    o.insert("role", JsonValue::text(""));
    o.insert("count", JsonValue::uint(3));
    o.insert("group", JsonValue::null());
    o.insert("to", JsonValue::boolean(true));
    o.insert("policy", JsonValue::array({JsonValue::text("a")}));
    // The same members wrapped as a value, since the query takes either form and both must agree.
    const JsonValue as_value = JsonValue::object(o);
    struct Case {
        const char* key;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"email", "ana@x.io"},     {"role", ""},
        {"count", std::nullopt},   {"group", std::nullopt},
        {"to", std::nullopt},      {"policy", std::nullopt},
        {"missing", std::nullopt}, {"EMAIL", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(json_text_member(o, c.key), c.text);
        EXPECT_EQ(json_text_member(as_value, c.key), c.text);
    }
    // A value that isn't an object has no members, even when its own text equals the key asked
    // for.
    EXPECT_EQ(json_text_member(JsonValue::text("email"), "email"), std::nullopt);
}

}  // namespace
}  // namespace kestrava::sync::spare_key_state_test
