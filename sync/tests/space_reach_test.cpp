// Outside access and a member's items, read from answers the running stand-in is scripted to give
// (the people records in them are the stand-in's own), and ending an outside person's access.
#include "kestrava/sync/spaces/space_reach.hpp"

#include <gtest/gtest.h>

#include "circles_pass.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "space_checks.hpp"
#include "space_people.hpp"

namespace kestrava::sync::testing {
namespace {

class SpaceReach : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the code below would go on with an owner that may not exist.
        if (HasFatalFailure()) return;
        d_ = std::make_unique<Person>(make_person(s(), "d@example.com"));
        d_person_ =
            OJson::parse(s().get("v1/users/lookup?email=d%40example.com", owner().token()).body)["person"];
        // Indexing a JSON object by a missing key yields null, so a lookup that found nobody stops
        // here and not later as a puzzling mismatch in a listing.
        ASSERT_TRUE(d_person_.is_object());
    }

    // The body is raw text and not a JSON value, which lets tests send what a JSON object can't
    // hold, such as an empty body or the same key twice.
    void answer(std::string_view method, std::string path, int status, std::string body) {
        standin::ScriptedAnswer a;
        a.method = std::string(method);
        a.path = std::move(path);
        a.status = status;
        a.body = std::move(body);
        s().script(a);
    }

    std::string outside_path() const { return "v1/spaces/" + id_text(space_) + "/outside"; }
    std::string items_path() const {
        return "v1/spaces/" + id_text(space_) + "/members/" + id_text(d_->id()) + "/items";
    }

    std::unique_ptr<Person> d_;
    OJson d_person_;
    IdBytes space_ = id_of(0x51);
    IdBytes item_ = id_of(0x61);
};

TEST_F(SpaceReach, OutsidePeopleAreCheckedRecordedAndListed) {
    // The same person with an encryption key one byte short. It comes first in the answer, so the
    // test also shows that a rejected record neither ends the listing nor hides the good record
    // with the same id behind it.
    OJson bad = d_person_;
    auto key = bytes_of(bad["encryptionPublicKey"]);
    key.pop_back();
    bad["encryptionPublicKey"] = b64u(key);
    // Permissions are matched exactly: "fill" is listed as View and "manage" as Manage, while
    // "View" with a capital and "owner" are unknown and drop their item. Four items therefore
    // become two, 0x61 and 0x64.
    const OJson items = OJson::array({OJson{{"itemId", id_text(item_)}, {"permission", "fill"}},
                                      OJson{{"itemId", id_text(id_of(0x62))}, {"permission", "View"}},
                                      OJson{{"itemId", id_text(id_of(0x63))}, {"permission", "owner"}},
                                      OJson{{"itemId", id_text(id_of(0x64))}, {"permission", "manage"}}});
    const OJson body{{"outside", OJson::array({OJson{{"person", bad}, {"items", items}},
                                               OJson{{"person", d_person_}, {"items", items}}})}};
    answer("GET", outside_path(), 200, body.dump());
    auto listed = list_outside_access(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    const std::vector<OutsidePerson> expected = {
        {"d@example.com",
         d_->id(),
         {{item_, vault::ShareLevel::View}, {id_of(0x64), vault::ShareLevel::Manage}}}};
    EXPECT_EQ(*listed, expected);
    under_lock(owner().vault->shared(), [&](vault::db::OpenVault& v) {
        auto row = vault::db::read_contact(v, d_->id());
        // The outer result says that the read worked, the inner optional that a row was found.
        // Listing has the side effect of recording the person as a contact, which is why it takes
        // the vault.
        ASSERT_TRUE(row.has_value());
        EXPECT_TRUE(row->has_value());
    });

    answer("GET", outside_path(), 200, R"({"outside":[]})");
    auto empty = list_outside_access(owner().client, owner().token(), owner().vault->shared(), space_);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    // Unlike an unknown permission or a bad key, which cost one entry, a missing "items" list or
    // an item id that can't be parsed refuses the whole answer.
    for (const std::string& invalid :
         {OJson{{"outside", OJson::array({OJson{{"person", d_person_}}})}}.dump(),
          R"({"outside":[{"person":)" + d_person_.dump() +
              R"(,"items":[{"itemId":"x","permission":"view"}]}]})"}) {
        answer("GET", outside_path(), 200, invalid);
        auto refused = list_outside_access(owner().client, owner().token(), owner().vault->shared(), space_);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), SyncError::InvalidResponse);
    }
}

TEST_F(SpaceReach, RevokingOutsideAccess) {
    auto pass = circles_pass(owner());
    // The service knows no access of the person: its refusal, and no pass.
    auto space = standin::create_space(s(), owner().account, "Work");
    ASSERT_TRUE(space) << space.error();
    auto refused = revoke_outside_access(call_of(owner()), pass.pass, space->id, d_->id());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), SyncError::Api);
    EXPECT_EQ(*pass.runs, 0);

    // Accepted, then a pass that fails: the revocation stands, with one line.
    s().reset_requests();
    answer("DELETE", "v1/spaces/" + id_text(space->id) + "/outside/" + id_text(d_->id()), 204, "");
    fail_next_sync(s());
    ::testing::internal::CaptureStderr();
    auto revoked = revoke_outside_access(call_of(owner()), pass.pass, space->id, d_->id());
    expect_one_line(::testing::internal::GetCapturedStderr(), "kestrava: sync failed: ");
    ASSERT_TRUE(revoked.has_value()) << revoked.error().message();
    // The counter includes a pass that failed, so 1 means it was tried once and not repeated.
    EXPECT_EQ(*pass.runs, 1);
    auto sent = logged(s(), "DELETE", "/outside/" + id_text(d_->id()));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].body.empty());
}

TEST_F(SpaceReach, AMembersItems) {
    const IdBytes group = id_of(0x71);
    // One item per way of reaching it: through a named group, through a group whose id is null,
    // and directly. The fourth has the unknown permission "Edit" and is dropped.
    const OJson items = OJson::array({OJson{{"itemId", id_text(item_)},
                                            {"via", OJson{{"type", "group"}, {"id", id_text(group)}}},
                                            {"permission", "fill"},
                                            {"current", false}},
                                      OJson{{"itemId", id_text(id_of(0x62))},
                                            {"via", OJson{{"type", "group"}, {"id", nullptr}}},
                                            {"permission", "edit"},
                                            {"current", true}},
                                      OJson{{"itemId", id_text(id_of(0x63))},
                                            {"via", OJson{{"type", "user"}, {"id", id_text(group)}}},
                                            {"permission", "manage"},
                                            {"current", true}},
                                      OJson{{"itemId", id_text(id_of(0x64))},
                                            {"via", OJson{{"type", "group"}}},
                                            {"permission", "Edit"},
                                            {"current", true}}});
    answer("GET", items_path(), 200, OJson{{"items", items}}.dump());
    auto listed = list_member_items(owner().client, owner().token(), space_, d_->id());
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    // The group is filled in for the first item alone. A null id leaves it empty, and for "user"
    // the id in "via" is ignored even though one was sent; that item is instead marked by the last
    // field, which the other two leave at its default.
    const std::vector<MemberItem> expected = {
        {item_, vault::ShareLevel::View, group, false},
        {id_of(0x62), vault::ShareLevel::Edit, std::nullopt, true},
        {id_of(0x63), vault::ShareLevel::Manage, std::nullopt, true, true}};
    EXPECT_EQ(*listed, expected);

    struct Case {
        const char* name;
        int status;
        std::string body;
        SyncError error;
    };
    // Missing "current" or "via" is refused rather than given a default, and a repeated
    // "permission" is refused rather than letting the last one win. A 204 is a success status but
    // carries no list, so it counts as an invalid response, while the 403 keeps its own status and
    // code.
    const Case cases[] = {
        {"no current", 200,
         R"({"items":[{"itemId":")" + id_text(item_) + R"(","via":{"type":"user"},"permission":"view"}]})",
         SyncError::invalid_response()},
        {"no via", 200,
         R"({"items":[{"itemId":")" + id_text(item_) + R"(","permission":"view","current":true}]})",
         SyncError::invalid_response()},
        {"twice", 200,
         R"({"items":[{"itemId":")" + id_text(item_) +
             R"(","via":{"type":"user"},"permission":"view","permission":"edit","current":true}]})",
         SyncError::invalid_response()},
        {"204", 204, "", SyncError::invalid_response()},
        {"403", 403, R"({"error":"forbidden"})", SyncError::api(403, "forbidden")},
    };
    for (const auto& c : cases) {
        answer("GET", items_path(), c.status, c.body);
        auto got = list_member_items(owner().client, owner().token(), space_, d_->id());
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().message(), c.error.message()) << c.name;
        EXPECT_EQ(got.error().kind(), c.error.kind()) << c.name;
    }

    // An empty list is a valid answer, distinct from the refusals above.
    answer("GET", items_path(), 200, R"({"items":[]})");
    auto empty = list_member_items(owner().client, owner().token(), space_, d_->id());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace kestrava::sync::testing
