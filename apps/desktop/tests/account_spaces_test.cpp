// The space operations of the account layer against the stand-in run as a process: Ana (the
// local account) owns a space with a group, Bea is a member; every call starts on the main
// thread and its answer comes back there. Also the invite fields' address list.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "../../../sync/tests/circles_pass.hpp"
#include "account/sync_run.hpp"
#include "account_server_fixture.hpp"
#include "kestrava/sync/spaces/membership.hpp"
#include "locale_guard.hpp"
#include "settings/space/dialogs.hpp"
#include "space_calls/invite_list.hpp"
#include "space_calls/spaces.hpp"
#include "space_outcome.hpp"

namespace kestrava::account {
namespace {

using sync::IdBytes;
using sync::testing::Person;
using testing::scripted;
using testing::SpaceOutcome;
using testing::wait_until;

// Every test starts from the same state: the local account owns the space, Bea has accepted her
// invitation as a plain member, and the group exists without her in it. Tests reach the service on
// two routes, through space_calls for the local account and directly through sync for Bea.
class SpaceOperations : public testing::ServiceFixture {
  protected:
    // The steps depend on each other. The invitation and the group need the space's id, and Bea
    // can answer only once the invitation is at the service, so each call is waited for before the
    // next one starts.
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        bea = std::make_unique<Person>(sync::testing::make_person(*standin, "bea@example.com"));
        // The pointer is built from an empty owner and the address of the fixture's vault. It
        // counts no references and deletes nothing, so the fixture's vault has to outlive every
        // call that holds this target.
        target = space_calls::SpaceTarget{
            state, std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>{}, &vault)};

        // The pattern of all calls here: a fresh SpaceOutcome, its done() handed over as the
        // callback, then wait() for the answer. One outcome belongs to one call.
        SpaceOutcome<IdBytes> made;
        space_calls::create_space(&context, target, "Family", false, made.done());
        auto id = made.wait();
        ASSERT_TRUE(id) << id.error().diagnostic();
        space = *id;
        SpaceOutcome<void> invited;
        space_calls::send_space_invitation(&context, target, "bea@example.com", space,
                                           space_calls::SpaceRole::Member, invited.done());
        ASSERT_TRUE(invited.wait());
        // Read with Bea's own client, token and vault. Exactly one invitation has to wait there,
        // because front() is answered below and must be the one for this space.
        auto waiting = sync::list_invitations(bea->client, bea->token(), bea->vault->shared());
        ASSERT_TRUE(waiting && waiting->size() == 1u);
        // Kept in a field, since a later test lets Bea leave the space with this same pass.
        bea_pass = sync::testing::circles_pass(*bea);
        ASSERT_TRUE(
            sync::answer_invitation(sync::testing::call_of(*bea), bea_pass.pass, waiting->front().id, true));
        SpaceOutcome<IdBytes> grouped;
        space_calls::create_group(&context, target, space, "Kids", grouped.done());
        auto g = grouped.wait();
        ASSERT_TRUE(g) << g.error().diagnostic();
        group = *g;
        // Last step on purpose: the requests made while setting up would otherwise be part of the
        // counts, such as one sync pass or one sent invitation, that the tests compare exactly.
        standin->reset_requests();
    }

    std::string space_text() const { return standin::uuid_text(space); }
    // Written without a leading slash, the form that bodies compares with after it has taken the
    // slash off a request's target.
    std::string member_path(const IdBytes& person) const {
        return "v1/spaces/" + space_text() + "/members/" + standin::uuid_text(person);
    }
    std::string group_member_path() const {
        return "v1/groups/" + standin::uuid_text(group) + "/members/" + standin::uuid_text(bea->id());
    }
    // Gives the parsed bodies in the order the requests arrived. The whole target has to equal the
    // path, so "/v1/x" matches "v1/x" but "v1/x?y" does not. A matching request whose body is not
    // JSON makes parse throw, so this is meant for requests that carry one.
    std::vector<nlohmann::json> bodies(std::string_view method, std::string_view path) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : standin->requests()) {
            std::string_view t = r.target;
            if (!t.empty() && t.front() == '/') t.remove_prefix(1);
            if (r.method == method && t == path) out.push_back(nlohmann::json::parse(r.body));
        }
        return out;
    }
    // The first page of every pull marks one sync pass.
    std::size_t passes() const { return count("GET", "v1/sync?"); }

    QObject context;
    std::unique_ptr<Person> bea;
    sync::testing::CirclesPass bea_pass;
    // Holds the vault without owning it; see how SetUp builds it.
    space_calls::SpaceTarget target;
    IdBytes space{};
    IdBytes group{};
};

// The refusal hits the member request, which comes after a sync pass. The expected course is pass,
// PUT answered 401, one new session, pass again, PUT accepted: two passes, two PUTs and one
// session. Repeating the PUT alone would leave passes() at one.
TEST_F(SpaceOperations, AnExpiredSessionOnTheGroupRequestRunsThePassAgainAndAddsOnce) {
    standin->script(scripted("PUT", group_member_path(), 401, R"({"error":"unauthorized"})"));
    SpaceOutcome<void> added;
    space_calls::add_person_to_group(&context, target, group, bea->id(), added.done());
    auto result = added.wait();
    ASSERT_TRUE(result) << result.error().diagnostic();
    EXPECT_EQ(passes(), 2u);
    EXPECT_EQ(count("PUT", group_member_path()), 2u);
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 1u);

    SpaceOutcome<sync::SpaceDetails> loaded;
    space_calls::load_space(&context, target, space, loaded.done());
    auto details = loaded.wait();
    ASSERT_TRUE(details) << details.error().diagnostic();
    // A counter and not a flag, so that a person added twice by the repeat would show up as 2.
    std::size_t found = 0;
    for (const auto& g : details->groups)
        if (g.id == group)
            for (const auto& m : g.members) found += m.user_id == bea->id() ? 1 : 0;
    EXPECT_EQ(found, 1u);
}

TEST_F(SpaceOperations, AnUnreachablePassSendsNoMemberRequest) {
    // The status is a plain 200, so the pass can fail only because the answer breaks off before
    // its body is complete.
    standin::ScriptedAnswer cut = scripted("GET", "v1/sync", 200, R"({"padding":"0123456789"})");
    cut.cut_after = 3;
    standin->script(cut);
    SpaceOutcome<void> added;
    space_calls::add_person_to_group(&context, target, group, bea->id(), added.done());
    auto result = added.wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CallError::offline());
    // The path is left open after the groups part, so a PUT for any group or person would be
    // counted, not just the one for Bea.
    EXPECT_EQ(count("PUT", "v1/groups/"), 0u);
}

// The address is typed with blanks and capitals, and the role is not the default-looking one used
// elsewhere. Both attempts must carry the trimmed, lower-case address and the admin role, which
// shows that the repeat is built from the same input as the first try.
TEST_F(SpaceOperations, TheRepeatAfterARenewedSessionInvitesTheSameAddressAndRole) {
    const std::string path = "v1/spaces/" + space_text() + "/invitations";
    standin->script(scripted("POST", path, 401, R"({"error":"unauthorized"})"));
    SpaceOutcome<void> invited;
    space_calls::send_space_invitation(&context, target, "  Cy@Example.com ", space,
                                       space_calls::SpaceRole::Admin, invited.done());
    ASSERT_TRUE(invited.wait());
    const auto sent = bodies("POST", path);
    // Has to stop the test on failure, because both elements are indexed below.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& body : sent) {
        EXPECT_EQ(body["email"], "cy@example.com");
        EXPECT_EQ(body["role"], "admin");
    }
    EXPECT_NE(sent[0]["id"], sent[1]["id"]);  // each attempt signs an invitation of its own
}

// Bea leaves; Ana's next sync run gives the everyone group a new key. An invitation Ana sends at
// once wraps the everyone key at the epoch the service holds, and goes through on the first try.
TEST_F(SpaceOperations, AnInvitationRightAfterALeaveWrapsTheEveryoneKeyTheServiceHolds) {
    // Bea leaves with her own client, so nothing on the local account's side knows of it until the
    // sync run that follows.
    ASSERT_TRUE(sync::leave_space(sync::testing::call_of(*bea), bea_pass.pass, space));
    // Called directly on this thread and not through space_calls, so the result is simply returned
    // and there is no outcome to wait for.
    auto run = run_sync_work(*state, vault);
    ASSERT_TRUE(run) << run.error().diagnostic();
    EXPECT_TRUE(run->circles_changed);
    // Counts key changes by the end of the path, whichever group they are for. One is expected:
    // Bea was in the everyone group but was never added to "Kids".
    const auto rotations = std::ranges::count_if(standin->requests(), [](const auto& r) {
        return r.method == "POST" && r.target.ends_with("/rotate");
    });
    ASSERT_EQ(rotations, 1);

    SpaceOutcome<sync::SpaceDetails> loaded;
    space_calls::load_space(&context, target, space, loaded.done());
    auto details = loaded.wait();
    // The everyone group is optional in the details, and its epoch is read further down. The
    // message tells a missing group from a failed load, since a result that succeeded has no error
    // to print.
    ASSERT_TRUE(details && details->everyone)
        << (details ? "no everyone group" : details.error().diagnostic());
    const std::string path = "v1/spaces/" + space_text() + "/invitations";
    // Drops the requests of the sync run and of load_space, so that the counts below belong to the
    // invitation alone.
    standin->reset_requests();
    SpaceOutcome<void> invited;
    space_calls::send_space_invitation(&context, target, "bea@example.com", space,
                                       space_calls::SpaceRole::Member, invited.done());
    auto result = invited.wait();
    ASSERT_TRUE(result) << result.error().diagnostic();
    const auto sent = bodies("POST", path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["everyone"]["keyEpoch"], details->everyone->key_epoch);
    // No pass was needed because the run above had already put the new key into the vault. Had the
    // invitation been refused as stale, one pass and a second send would show here.
    EXPECT_EQ(passes(), 0u);
}

// A refusal as stale (keys moved on elsewhere since the last pass) brings the keys with one pass
// and sends once more; a second refusal is the answer, after exactly two sends.
TEST_F(SpaceOperations, AStaleKeyRefusalReloadsTheKeysAndSendsOnceMore) {
    const std::string path = "v1/spaces/" + space_text() + "/invitations";
    struct Case {
        const char* name;
        int refusals;
        bool sent;
    };
    // With one refusal the course is 409, pass, accepted. With two it is 409, pass, 409, and the
    // second refusal is returned. Both cases therefore end with two sends and one pass, and differ
    // only in the result.
    for (const auto& c : {Case{"one refusal", 1, true}, Case{"two refusals", 2, false}}) {
        SCOPED_TRACE(c.name);
        standin->reset_requests();
        standin->script(scripted("POST", path, 409, R"({"error":"stale_key"})", c.refusals));
        SpaceOutcome<void> invited;
        space_calls::send_space_invitation(&context, target, "cy@example.com", space,
                                           space_calls::SpaceRole::Member, invited.done());
        auto result = invited.wait();
        EXPECT_EQ(result.has_value(), c.sent);
        // The error may be read only when the call failed; a result that succeeded holds none.
        if (!c.sent) {
            EXPECT_EQ(result.error(), CallError::of_code("stale_key"));
        }
        EXPECT_EQ(bodies("POST", path).size(), 2u);
        EXPECT_EQ(passes(), 1u);
    }
}

// The context is an object of the test's own, so it can be destroyed while the call is under way.
// The work must not depend on it; only the delivery of the answer does.
TEST_F(SpaceOperations, AClosedWindowStillSendsTheInvitationAndHearsNothing) {
    auto window = std::make_unique<QObject>();
    SpaceOutcome<void> invited;
    space_calls::send_space_invitation(window.get(), target, "cy@example.com", space,
                                       space_calls::SpaceRole::Member, invited.done());
    // No events are processed between the call and this line. The answer has to come back on this
    // thread, so it cannot have been delivered before its context is gone.
    window.reset();
    const std::string path = "v1/spaces/" + space_text() + "/invitations";
    // Waits for the request itself, since wait() on the outcome would be waiting for an answer
    // that must not come.
    ASSERT_TRUE(wait_until([&] { return count("POST", path) == 1u; }));
    // Whatever the task hands back after this has nobody to go to.
    QElapsedTimer settle;
    // Events run for another 300 ms after the request was seen. Without them an answer still
    // queued for this thread would go unnoticed and the check below would prove nothing.
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(invited.got->has_value());
}

// Deleting and promoting both take the master password. The log is emptied only in SetUp, so the
// single check at the end covers both calls: neither even asked the service to verify the
// password.
TEST_F(SpaceOperations, AWrongPasswordSendsNothing) {
    SpaceOutcome<void> deleted;
    space_calls::delete_space(&context, target, space, vault::SecretString("wrong horse"), deleted.done());
    auto d = deleted.wait();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), CallError::wrong_password());
    SpaceOutcome<void> promoted;
    space_calls::change_member_role(&context, target, space, bea->id(), space_calls::SpaceRole::Admin,
                                    vault::SecretString("wrong horse"), promoted.done());
    auto p = promoted.wait();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), CallError::wrong_password());
    EXPECT_TRUE(log().empty());
}

TEST_F(SpaceOperations, ThePasswordReauthenticatesBeforeAPromotionAndADeletion) {
    SpaceOutcome<void> promoted;
    space_calls::change_member_role(&context, target, space, bea->id(), space_calls::SpaceRole::Admin,
                                    vault::SecretString("correct horse 1"), promoted.done());
    ASSERT_TRUE(promoted.wait());
    // Promoting to admin sends a wrapped key along with the role; only its presence is checked
    // here, not its content.
    const auto change = bodies("PUT", member_path(bea->id()));
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0]["role"], "admin");
    EXPECT_TRUE(change[0].contains("key"));
    EXPECT_EQ(count("POST", "v1/auth/reauth"), 1u);

    // Clears the promotion's reauthentication, which would otherwise be found first and make the
    // order check below pass without one for the deletion.
    standin->reset_requests();
    SpaceOutcome<void> deleted;
    space_calls::delete_space(&context, target, space, vault::SecretString("correct horse 1"),
                              deleted.done());
    ASSERT_TRUE(deleted.wait());
    const auto sent = log();
    // Gives the position of an entry in the log, or the size of the log when it is missing.
    const auto at = [&](std::string_view what) { return std::ranges::find(sent, what) - sent.begin(); };
    // A missing entry counts as the position after the last one, so a DELETE that was never sent
    // would still satisfy "reauth before DELETE". Both positions are therefore also checked
    // against the size.
    ASSERT_LT(at("POST v1/auth/reauth"), static_cast<std::ptrdiff_t>(sent.size()));
    EXPECT_LT(at("POST v1/auth/reauth"), at("DELETE v1/spaces/" + space_text()));
    ASSERT_LT(at("DELETE v1/spaces/" + space_text()), static_cast<std::ptrdiff_t>(sent.size()));
}

// Make owner does what its dialog says: both are owners afterwards, and the way down it names
// (the new owner makes the first an admin) works.
TEST_F(SpaceOperations, MakeOwnerLeavesBothOwnersAsItsDialogSays) {
    // The texts compared below are the English ones, so the locale is set before the dialog's view
    // is built.
    testing_support::LocaleGuard english{"en"};
    const auto dialog = settings::space::space_dialog_view(
        {settings::SpaceDialogKind::ChangeRole, "Bea", bea->id(), {}, true, 0}, {});
    ASSERT_TRUE(dialog && dialog->description);
    EXPECT_EQ(dialog->title, "Make Bea an owner?");
    EXPECT_EQ(
        *dialog->description,
        "Bea becomes an owner too: you both keep every right over the space. To step down afterwards, ask "
        "Bea to make you an admin, or leave the space.");

    // Asks the service again on each call, so it shows the roles of that moment. The map is keyed
    // by e-mail, which makes the order of the members irrelevant. A lambda that returns a value
    // cannot use ASSERT, so a failed load is reported and gives an empty or partial map that then
    // fails the comparison.
    const auto roles = [&] {
        std::map<std::string, sync::SpaceRole> out;
        SpaceOutcome<sync::SpaceDetails> loaded;
        space_calls::load_space(&context, target, space, loaded.done());
        auto details = loaded.wait();
        EXPECT_TRUE(details) << details.error().diagnostic();
        if (details)
            for (const auto& m : details->members) out[m.email] = m.role;
        return out;
    };
    SpaceOutcome<void> promoted;
    space_calls::change_member_role(&context, target, space, bea->id(), space_calls::SpaceRole::Owner,
                                    vault::SecretString("correct horse 1"), promoted.done());
    auto p = promoted.wait();
    ASSERT_TRUE(p) << p.error().diagnostic();
    EXPECT_EQ(roles(), (std::map<std::string, sync::SpaceRole>{{"ana@example.com", sync::SpaceRole::Owner},
                                                               {"bea@example.com", sync::SpaceRole::Owner}}));

    // Stepping down as the text says: Bea, now an owner, makes Ana an admin.
    auto pass = sync::testing::circles_pass(*bea);
    // Goes through sync with Bea's own client. The pass is one made after the promotion, whereas
    // the one kept from SetUp dates from before she joined the space.
    ASSERT_TRUE(sync::change_member_role(sync::testing::call_of(*bea), pass.pass, space, acc.id,
                                         sync::SpaceRole::Admin, nullptr));
    EXPECT_EQ(roles(), (std::map<std::string, sync::SpaceRole>{{"ana@example.com", sync::SpaceRole::Admin},
                                                               {"bea@example.com", sync::SpaceRole::Owner}}));
}

// Each wrapper hands its arguments to the right request, in the order the window gives them.
TEST_F(SpaceOperations, EveryWrapperSendsItsRequest) {
    using Start = std::function<void(space_calls::SpaceDone<void>)>;
    // Each case starts one operation and names the one log entry it must cause.
    struct Case {
        const char* name;
        Start start;
        std::string request;  // "METHOD path" expected in the log
    };
    const std::string s = space_text();
    const std::string bea_id = standin::uuid_text(bea->id());
    const std::string g = standin::uuid_text(group);
    // Lets operations that answer with a value share the table of void callbacks: success loses
    // its value, a failure keeps its error. The callback is captured by copy because it runs after
    // the lambda that started the operation has returned.
    const auto drop = [](auto done) {
        return
            [done](auto r) { done(r ? CallResult<void>{} : CallResult<void>(std::unexpected(r.error()))); };
    };
    // The order matters, as all cases work on the same space and group. Bea's items are read and
    // her membership confirmed before she is removed, and the group is renamed before it is
    // deleted. The lambdas refer to the fixture and to locals of this test, so the table must not
    // outlive it.
    const std::vector<Case> cases = {
        {"rename", [&](auto d) { space_calls::rename_space(&context, target, space, "  Home \n", d); },
         "PATCH v1/spaces/" + s},
        {"rules",
         [&](auto d) {
             space_calls::update_space_policies(&context, target, space,
                                                sync::PoliciesJson{true, false, true}, d);
         },
         "PATCH v1/spaces/" + s},
        {"member items",
         [&](auto d) { space_calls::fetch_member_items(&context, target, space, bea->id(), drop(d)); },
         "GET v1/spaces/" + s + "/members/" + bea_id + "/items"},
        {"outside", [&](auto d) { space_calls::list_outside_access(&context, target, space, drop(d)); },
         "GET v1/spaces/" + s + "/outside"},
        {"confirm", [&](auto d) { space_calls::confirm_member(&context, target, space, bea->id(), d); },
         "PUT v1/spaces/" + s + "/members/" + bea_id + "/confirmation"},
        {"rename group", [&](auto d) { space_calls::rename_group(&context, target, group, "Teens", d); },
         "PATCH v1/groups/" + g},
        {"remove", [&](auto d) { space_calls::remove_member(&context, target, space, bea->id(), d); },
         "DELETE v1/spaces/" + s + "/members/" + bea_id},
        {"delete group", [&](auto d) { space_calls::delete_group(&context, target, group, d); },
         "DELETE v1/groups/" + g},
        {"leave", [&](auto d) { space_calls::leave_space(&context, target, space, d); },
         "DELETE v1/spaces/" + s + "/members/" + standin::uuid_text(acc.id)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each case: "rename" and "rules" expect the same PATCH entry, so the first
        // one's request would otherwise satisfy the second.
        standin->reset_requests();
        SpaceOutcome<void> out;
        c.start(out.done());
        auto r = out.wait();
        // The last owner may not leave: the service's refusal comes back as its code.
        if (std::string_view(c.name) == "leave") {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), CallError::of_code("last_owner"));
        } else {
            EXPECT_TRUE(r) << r.error().diagnostic();
        }
        const auto sent = log();
        // Looks for the entry anywhere in the log, because an operation may send other requests,
        // such as a sync pass, around it.
        EXPECT_NE(std::ranges::find(sent, c.request), sent.end()) << ::testing::PrintToString(sent);
    }
}

// Commas, semicolons, blanks and line feeds all separate, and any run of them counts as one. Two
// semicolons and a blank between two addresses give no empty entry, nor do separators at the end.
TEST(InviteAddresses, SplittingTypedText) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"four separators", "a@x.io, b@x.io;;c@x.io\nd@x.io", {"a@x.io", "b@x.io", "c@x.io", "d@x.io"}},
        {"doubled semicolon, trailing comma and line feed", "a@x.io;; b@x.io,\n", {"a@x.io", "b@x.io"}},
        {"separators only", " ,;\n ;", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(space_calls::split_addresses(c.text), c.expected);
    }
}

TEST(InviteAddresses, ClassifyingOneTypedAddress) {
    // Stored with capitals, and typed below with different ones: the comparison has to ignore case
    // on both sides.
    const std::vector<std::string> known = {"Bo@Example.com"};
    struct Case {
        const char* name;
        space_calls::InviteList before;
        const char* typed;
        space_calls::InviteList after;
    };
    const space_calls::InviteList listed{{{"ana@x.io", true}}, space_calls::InviteOutcome::Listed};
    // Starts from the outcome of an earlier entry. That is what makes the next cases tell
    // something: an address already listed must turn it into Listed, while empty input must leave
    // it as it was.
    const space_calls::InviteList after_own{{{"ana@x.io", true}}, space_calls::InviteOutcome::OwnAddress};
    // Outer white space goes first, then any number of angle brackets, then capitals are lowered.
    // Nothing is trimmed again afterwards, so a blank just inside a bracket stays and makes the
    // entry invalid. Invalid addresses are still listed, marked false; own and known ones are not
    // listed and only change the outcome.
    const Case cases[] = {
        {"capitals, brackets and spaces",
         {},
         "  <<DEE@Example.COM>  ",
         {{{"dee@example.com", true}}, space_calls::InviteOutcome::Listed}},
        {"a space inside the brackets stays",
         {},
         "< dee@example.com>",
         {{{" dee@example.com", false}}, space_calls::InviteOutcome::Listed}},
        {"own address in another case",
         listed,
         "ME@example.com",
         {{{"ana@x.io", true}}, space_calls::InviteOutcome::OwnAddress}},
        {"a known address",
         listed,
         "bo@example.COM",
         {{{"ana@x.io", true}}, space_calls::InviteOutcome::Known}},
        {"already listed", after_own, "ANA@x.io", {{{"ana@x.io", true}}, space_calls::InviteOutcome::Listed}},
        {"white space only", after_own, " \t\n", after_own},
        {"brackets only", after_own, "<><>>", after_own},
        {"no dot after the at sign",
         {},
         "dee@example",
         {{{"dee@example", false}}, space_calls::InviteOutcome::Listed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call changes the list in place, so it gets a copy and the case keeps its starting
        // state.
        space_calls::InviteList list = c.before;
        space_calls::classify_invite_address(list, c.typed, "me@example.com", known);
        EXPECT_EQ(list, c.after);
    }
}

// All three addresses go into one list. The second has no dot after the at sign and stays in the
// list as invalid, so only the first and the lower-cased third come out, in the order they were
// typed.
TEST(InviteAddresses, OnlyValidAddressesAreInvited) {
    space_calls::InviteList list;
    for (const char* typed : {"a@x.io", "b@nowhere", "C@X.io"})
        space_calls::classify_invite_address(list, typed, "me@x.io", {});
    EXPECT_EQ(space_calls::valid_invite_addresses(list.entries),
              (std::vector<std::string>{"a@x.io", "c@x.io"}));
    EXPECT_TRUE(space_calls::valid_invite_addresses({}).empty());
}

}  // namespace
}  // namespace kestrava::account
