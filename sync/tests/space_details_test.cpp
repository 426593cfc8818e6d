// A space's details read from the running stand-in: members' keys checked and recorded, the space
// opened, the service's order kept, and answers that must fail or leave parts out.
#include "kestrava/sync/spaces/space_details.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kestrava/vault/db/contacts.hpp"
#include "space_people.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

class SpaceDetailsTest : public SpaceRing {
  protected:
    void SetUp() override {
        SpaceRing::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before its accounts are used.
        if (HasFatalFailure()) return;
        auto inv = standin::invite(s(), bo().account, work_, cy().account, "member");
        ASSERT_TRUE(inv) << inv.error();
        ASSERT_TRUE(standin::accept_invitation(s(), cy().account, *inv));
        // This invitation is never accepted, so dee_ appears under invitations and not among the
        // members.
        dee_ = std::make_unique<Person>(make_person(s(), "dee@example.com"));
        ASSERT_TRUE(standin::invite(s(), bo().account, work_, dee_->account, "admin"));
    }
    std::string path() { return "v1/spaces/" + id_text(work_.id); }
    // Reads with the owner's client and vault. Contacts recorded by one fetch are still there for
    // the next one in the same test.
    SyncResult<SpaceDetails> fetch() {
        return fetch_space(owner().client, owner().token(), owner().vault->shared(), work_.id);
    }
    bool is_contact(const IdBytes& id) {
        bool found = false;
        with_vault(owner(), [&](OpenVault& v) {
            auto c = vault::db::read_contact(v, id);
            // Inside the lambda a failed ASSERT leaves only the lambda; the test is marked failed
            // and the function returns false.
            ASSERT_TRUE(c.has_value());
            found = c->has_value();
        });
        return found;
    }
    // The service's real answer, changed, given once in its place.
    void script_changed(const std::function<void(OJson&)>& change) {
        // The real answer must be read before the script is registered, since the script answers
        // the same method and path.
        auto body = OJson::parse(s().get(path(), owner().token()).body);
        change(body);
        standin::ScriptedAnswer a;
        a.method = "GET";
        a.path = path();
        a.body = body.dump();
        s().script(a);
    }
    std::unique_ptr<Person> dee_;
};

TEST_F(SpaceDetailsTest, ReadsTheSpaceInTheServicesOrderAndRecordsNewMembers) {
    // Checked first so that the contact found after the fetch can only have come from it.
    ASSERT_FALSE(is_contact(cy().id()));
    auto d = fetch();
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->space.id, work_.id);
    // This is the reader's own role in the space, not that of its owner.
    EXPECT_EQ(d->space.role, SpaceRole::Admin);
    EXPECT_TRUE(d->space.holds_current_key);
    ASSERT_EQ(d->members.size(), 3u);
    EXPECT_EQ(d->members[0].id, bo().id());
    EXPECT_EQ(d->members[0].role, SpaceRole::Owner);
    EXPECT_EQ(d->members[1].id, owner().id());
    EXPECT_EQ(d->members[2].id, cy().id());
    EXPECT_EQ(d->members[2].role, SpaceRole::Member);
    for (const auto& m : d->members) EXPECT_FALSE(m.keys_changed);
    EXPECT_TRUE(is_contact(cy().id()));
    // The everyone group is handed over separately and is not counted among the groups.
    ASSERT_EQ(d->groups.size(), 1u);
    EXPECT_EQ(d->groups[0].id, team_.id);
    EXPECT_EQ(d->groups[0].name, "Team");
    ASSERT_TRUE(d->everyone.has_value());
    EXPECT_EQ(d->everyone->id, everyone_.id);
    ASSERT_EQ(d->invitations.size(), 1u);
    EXPECT_EQ(d->invitations[0].email, "dee@example.com");
    EXPECT_EQ(d->invitations[0].role, SpaceRole::Admin);
}

// Another space's validly signed record under this space's path: refused before anyone's keys
// are fetched or recorded, so nothing can be wrapped for that space's key.
TEST_F(SpaceDetailsTest, RefusesAnotherSpacesRecordBeforeRecordingAnyone) {
    s().hostile("other_space_id", {{"spaceId", id_text(own_.id)}});
    // Clears the log so the loop below judges only requests made from here on.
    s().reset_requests();
    auto d = fetch();
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind(), SyncError::InvalidResponse);
    EXPECT_FALSE(is_contact(cy().id()));
    for (const auto& r : s().requests()) EXPECT_EQ(r.target.find("v1/users/"), std::string::npos) << r.target;
}

TEST_F(SpaceDetailsTest, ChangedKeysStayMarkedOnEveryFetchUntilAccepted) {
    // Records the genuine keys first; without them the swapped ones would have nothing to differ
    // from.
    ASSERT_TRUE(fetch().has_value());
    s().hostile("swapped_member_keys", {{"userId", id_text(cy().id())}});
    // The second round matters: had the first fetch stored the swapped keys over the recorded
    // ones, the mark would be gone by now. The member stays in the list both times.
    for (int round = 0; round < 2; ++round) {
        auto d = fetch();
        ASSERT_TRUE(d.has_value()) << d.error().message();
        ASSERT_EQ(d->members.size(), 3u);
        EXPECT_TRUE(d->members[2].keys_changed) << round;
        EXPECT_FALSE(d->members[0].keys_changed);
    }
}

// One edit to the real answer and the check for its outcome. Each case starts from a newly fetched
// body, so edits do not add up.
struct AnswerCase {
    const char* name;
    std::function<void(OJson&)> change;
    std::function<void(const SyncResult<SpaceDetails>&)> check;
};

TEST_F(SpaceDetailsTest, AnswersThatFailOrLeaveOut) {
    const auto invalid = [](const SyncResult<SpaceDetails>& d) {
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error().kind(), SyncError::InvalidResponse);
    };
    // The cases separate three outcomes. A member whose keys fail the checks is dropped alone, as
    // is a group member or invitation with an unknown role. An unknown role on a space member,
    // missing invitations or a space signature that does not verify refuses the whole answer.
    const std::vector<AnswerCase> cases = {
        {"member with a 31-byte key left out",
         [](OJson& b) {
             b["members"][2]["encryptionPublicKey"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
         },
         [](const auto& d) {
             ASSERT_TRUE(d.has_value());
             EXPECT_EQ(d->members.size(), 2u);
         }},
        {"member signature that does not verify left out",
         [](OJson& b) { b["members"][2]["identitySignature"] = b["members"][1]["identitySignature"]; },
         [](const auto& d) {
             // The signature put in is a real one belonging to another member, so it is well
             // formed and fails only because it does not match this member.
             ASSERT_TRUE(d.has_value());
             EXPECT_EQ(d->members.size(), 2u);
         }},
        {"member role unknown", [](OJson& b) { b["members"][2]["role"] = "guest"; }, invalid},
        {"group member role and invitation role unknown, both left out",
         [](OJson& b) {
             b["groups"][0]["members"][0]["role"] = "boss";
             b["invitations"][0]["role"] = "guest";
         },
         [](const auto& d) {
             ASSERT_TRUE(d.has_value());
             EXPECT_TRUE(d->invitations.empty());
             ASSERT_EQ(d->groups.size(), 1u);
             // Only the entry with the unknown role goes; the group stays with its other member.
             EXPECT_EQ(d->groups[0].members.size(), 1u);
         }},
        {"everyone null, flags absent",
         [](OJson& b) {
             b["everyone"] = nullptr;
             // A missing flag reads as false instead of failing the answer.
             b["members"][0].erase("confirmed");
             b["members"][0].erase("needsSpaceKey");
         },
         [](const auto& d) {
             ASSERT_TRUE(d.has_value());
             EXPECT_FALSE(d->everyone.has_value());
             EXPECT_FALSE(d->members[0].confirmed);
             EXPECT_FALSE(d->members[0].needs_space_key);
         }},
        {"everyone absent", [](OJson& b) { b.erase("everyone"); },
         [](const auto& d) {
             // Leaving the key out gives the same result as null, whereas a missing invitations
             // key is an error.
             ASSERT_TRUE(d.has_value());
             EXPECT_FALSE(d->everyone.has_value());
         }},
        {"invitations missing", [](OJson& b) { b.erase("invitations"); }, invalid},
        {"space does not open",
         [](OJson& b) { b["space"]["publicKeySignature"] = b["members"][0]["identitySignature"]; }, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is used up by the fetch on the next line, so the following case can read the
        // real answer again.
        script_changed(c.change);
        c.check(fetch());
    }
}

TEST_F(SpaceDetailsTest, StatusAndTrailingText) {
    // Taken before anything is scripted, so the last two cases are a valid answer spoilt only by
    // what follows it.
    const auto body = s().get(path(), owner().token()).body;
    struct Raw {
        int status;
        std::string body;
        SyncError::Kind kind;
        const char* code;
    };
    // An error body without a code, such as "{}", is reported as "unknown"; a code the service
    // does give is passed on. A 204 is a success status but holds no space, so it counts as an
    // invalid response.
    const std::vector<Raw> cases = {{204, "", SyncError::InvalidResponse, ""},
                                    {403, "{}", SyncError::Api, "unknown"},
                                    {404, R"({"error":"not_found"})", SyncError::Api, "not_found"},
                                    {200, body + " {}", SyncError::InvalidResponse, ""},
                                    {200, body + "x", SyncError::InvalidResponse, ""}};
    for (const auto& c : cases) {
        standin::ScriptedAnswer a;
        a.method = "GET";
        a.path = path();
        a.status = c.status;
        a.body = c.body;
        s().script(a);
        auto d = fetch();
        ASSERT_FALSE(d.has_value()) << c.status;
        EXPECT_EQ(d.error().kind(), c.kind);
        // The code is compared for service errors only; the other rows leave it blank.
        if (c.kind == SyncError::Api) {
            EXPECT_EQ(d.error().code(), c.code);
        }
    }
    // With the scripts used up, the same call succeeds, so the failures above came from the
    // scripted answers and left nothing behind that blocks a later fetch.
    auto d = fetch();
    ASSERT_TRUE(d.has_value());
}

}  // namespace
}  // namespace kestrava::sync::testing
