// The People actions of a space's page against the stand-in run as a process, with the local
// account Ana owning Acme where Bea is a member and Cy an admin: inviting (strictly one request
// after another, a refused address kept), removing a member with the count of what she saw,
// changing a role with the master password, giving access, confirming by the safety code,
// cancelling an invitation (also offline), and a late outcome for a space no longer shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <nlohmann/json.hpp>

#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "keepers/keepers.hpp"
#include "kestrava/vault/account/identity.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_section.hpp"
#include "space_calls/space_items.hpp"
#include "space_calls/spaces.hpp"
#include "space_invites/space_invites.hpp"
#include "space_outcome.hpp"
#include "space_section_standin_fixture.hpp"

namespace kestrava::settings_view::people_standin_tests {
namespace {

using account::testing::SpaceOutcome;
using account::testing::wait_until;
using sync::IdBytes;
using sync::testing::Person;

class PeopleActionsAgainstStandIn : public space_fixtures::SpaceSectionStandIn {
  protected:
    void SetUp() override {
        SpaceSectionStandIn::SetUp();
        // A failed ASSERT in the base only returns from the base's SetUp, so without this check
        // the lines below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        cy = std::make_unique<Person>(sync::testing::make_person(*standin, "cy@example.com"));
        acme = made_space("Acme");
        join(*bea, acme, sync::SpaceRole::Member);
        join(*cy, acme, sync::SpaceRole::Admin);
        // Acme and both memberships exist before the section is made and the store loaded, so the
        // first load already finds them.
        make_section();
        load_store();
    }
    // Shows `space` once its page has loaded, with the request log emptied.
    void show(const IdBytes& space) {
        section->select(space);
        // Both conditions matter: a page may be loaded while another space is still the shown one.
        // An ASSERT in a helper leaves only the helper, so after a timeout the calling test still
        // runs on.
        ASSERT_TRUE(wait_until([&] { return page() != nullptr && shown()->id == space; }));
        // Queued events run before the log is emptied, so that what they set off is not counted
        // against the action under test.
        QApplication::processEvents();
        standin->reset_requests();
    }
    // Null while no page is loaded, which can be the case again during the reload after an action;
    // waits that span a reload therefore test it first.
    const space::SpacePage* page() const { return space::loaded_page(record, section->record()); }
    // Needs a loaded page, as page() is dereferenced unchecked. The result points into that page's
    // member list, so it is looked up again after each wait rather than kept. Null means the
    // person is not a member.
    const space::SpaceMemberRow* row(const IdBytes& id) const {
        for (const auto& m : page()->members)
            if (m.user_id == id) return &m;
        return nullptr;
    }
    std::optional<space::SpaceNoticeView> notice() const {
        return space::space_notice_view(*shown(), std::nullopt);
    }
    // Busy also ends when an action fails and the dialog stays open, so this is the wait for
    // expected failures; successes wait for the dialog to close.
    bool idle() const { return !record.dialog.busy; }
    // No leading slash: the text has to match the logged lines, such as "POST v1/spaces/...".
    std::string space_path(const IdBytes& space) const { return "v1/spaces/" + standin::uuid_text(space); }

    std::unique_ptr<Person> cy;
    IdBytes acme{};
};

TEST_F(PeopleActionsAgainstStandIn, InvitationsGoOneAfterAnother) {
    show(acme);
    const std::string path = space_path(acme) + "/invitations";
    // The first is served slowly (a second request meanwhile would overlap it), the second refused.
    auto slow = account::testing::scripted("POST", path, 200, "");
    // The delay keeps dan's request open long enough that a second one sent in parallel would
    // raise most_in_flight to 2.
    slow.delay_ms = 300;
    standin->script(slow);
    standin->script(account::testing::scripted("POST", path, 403, R"({"error":"forbidden"})"));
    // The reload after the last is held: the loads of the page it shows go together, and are not
    // the invitations'.
    auto reload = account::testing::scripted("GET", space_path(acme), 200, "");
    reload.hold = "reload";
    standin->script(reload);
    section->open_invite_dialog({"dan@example.com", "eva@example.com", "fay@example.com"});
    section->confirm_dialog();
    EXPECT_TRUE(record.dialog.busy);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    ASSERT_TRUE(wait_until([&] { return log().size() == 7u; })) << ::testing::PrintToString(log());
    // Read before the reload is released, since the page's own loads run together and would push
    // the figure above 1.
    EXPECT_EQ(standin->most_in_flight(), 1);
    standin->release("reload");
    const auto lines = log();
    std::vector<std::size_t> posts;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "POST " + path) posts.push_back(i);
    // Three POSTs although the second got a 403: a refusal does not stop the addresses after it.
    ASSERT_EQ(posts.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_NE(bodies("POST", "invitations").at(0).find("dan@example.com"), std::string::npos);
    const auto view = space::invite_dialog_view(record, section->record());
    ASSERT_TRUE(view);
    // dan and fay went out and lost their chips; only eva is left, so the button's count drops
    // from three people to one.
    ASSERT_EQ(view->chips.size(), 1u);
    EXPECT_EQ(view->chips[0].address, "eva@example.com");
    EXPECT_EQ(view->message->text, "Couldn't send. Try again.");
    EXPECT_EQ(view->confirm.label, "Invite 1 person");
    // The reload lists the two that went out.
    ASSERT_TRUE(wait_until([&] { return page() != nullptr && page()->invitations.size() == 2u; }));

    // The partly failed dialog is still open and has to be closed first. No scripted refusal
    // remains for the next three addresses, so that dialog closes by itself and the notice counts
    // all 3.
    section->close_dialog();
    section->open_invite_dialog({"gus@example.com", "hal@example.com", "ivy@example.com"});
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->text, "3 invitations sent.");
}

TEST_F(PeopleActionsAgainstStandIn, RemovingAMemberSaysWhatSheCouldSee) {
    show(acme);
    const std::string items = space_path(acme) + "/members/" + standin::uuid_text(bea->id()) + "/items";
    // Filling the id with one byte gives each item its own readable UUID.
    const auto item = [](std::uint8_t b) {
        IdBytes id{};
        id.fill(b);
        return nlohmann::json{{"itemId", standin::uuid_text(id)},
                              {"via", {{"type", "user"}}},
                              {"permission", "view"},
                              {"current", true}};
    };
    // The notice's figure comes from this answer: two items, 0x61 and 0x62, give "2 passwords".
    standin->script(account::testing::scripted("GET", items, 200,
                                               nlohmann::json{{"items", {item(0x61), item(0x62)}}}.dump()));
    // The dialog is built directly instead of through open_remove_person, which lists the member's
    // items on opening and would use up the scripted answer before the removal asks for it.
    section->open_dialog(space::remove_person_dialog("Bea", bea->id()));
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    const auto lines = log();
    // Each search starts at the previous match, and position() gives lines.size() when nothing
    // matches. A missing step therefore lands at the end and breaks one of the comparisons below.
    const auto listed = position(lines, "GET", items);
    const auto first_pass = position(lines, "GET", "v1/sync?cursor=", listed);
    const auto fetched = position(lines, "GET", space_path(acme), first_pass);
    // Searched from the top of the log, so a removal sent before the listing, the sync pass or the
    // read of the space would be found early and fail the test.
    const auto deleted =
        position(lines, "DELETE", space_path(acme) + "/members/" + standin::uuid_text(bea->id()));
    const auto second_pass = position(lines, "GET", "v1/sync?cursor=", deleted);
    EXPECT_LT(listed, first_pass) << ::testing::PrintToString(lines);
    EXPECT_LT(first_pass, fetched);
    EXPECT_LT(fetched, deleted);
    EXPECT_LT(deleted, second_pass);
    EXPECT_LT(second_pass, lines.size());
    // The group rotations travel in the removal request itself, not in a later one.
    EXPECT_NE(bodies("DELETE", "/members/").at(0).find("groupRotations"), std::string::npos);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->text, "Bea could see 2 passwords. It's worth changing each one.");
    ASSERT_TRUE(wait_until([&] { return page() != nullptr && row(bea->id()) == nullptr; }));
    // The whole removal asks for one refresh of the spaces, however many requests it took.
    EXPECT_EQ(space_refreshes, 1);
}

// An item of Acme that Ana also shared with Bea herself stays with Bea after the removal: the
// dialog says so once the service listed what Bea reaches, and afterwards the page has her outside
// the space with that one item.
TEST_F(PeopleActionsAgainstStandIn, RemovingAMemberSaysWhatStaysWithHer) {
    vault::Item router = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000);
    router.title = vault::SecretString("Router");
    ASSERT_TRUE(
        vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, router); }));
    SpaceOutcome<void> moved;
    // The item has to be saved in Ana's vault before it can move, and each call is waited for
    // before the next, so the share is made on an item already in Acme.
    space_calls::move_item_into_space(&context, target, router.id.bytes, acme, moved.done());
    auto in = moved.wait();
    ASSERT_TRUE(in) << in.error().diagnostic();
    auto given =
        keepers::share_by_email(*state, vault, router.id, "bea@example.com", vault::ShareLevel::View);
    ASSERT_TRUE(given) << given.error().diagnostic();
    show(acme);

    section->open_remove_person("Bea", bea->id());
    ASSERT_TRUE(record.dialog.space);
    ASSERT_EQ(record.dialog.space->kind, settings::SpaceDialogKind::RemovePerson);
    // Opening the dialog starts the listing; kept_items stays empty until the answer arrives, and
    // only then does the description get its last sentence.
    ASSERT_TRUE(wait_until([&] { return record.dialog.space->kept_items.has_value(); }));
    EXPECT_EQ(record.dialog.space->kept_items, 1u);
    const auto view = space::space_dialog_view(*record.dialog.space, record.dialog);
    ASSERT_TRUE(view && view->description);
    EXPECT_EQ(*view->description,
              "They leave every group and lose access to the space's items. The keys they had change now. "
              "They keep the 1 item that was shared with them directly.");

    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    ASSERT_TRUE(wait_until([&] { return page() != nullptr && row(bea->id()) == nullptr; }));
    ASSERT_EQ(page()->outside.size(), 1u);
    EXPECT_EQ(page()->outside[0].label, "bea@example.com");
    EXPECT_EQ(page()->outside[0].item_count, 1u);
}

TEST_F(PeopleActionsAgainstStandIn, MakingBeaAnAdminAsksForTheMasterPassword) {
    show(acme);
    // Choosing the role only opens the dialog; nothing is sent until it is confirmed.
    section->choose_role(bea->id(), space::Role::Admin);
    ASSERT_TRUE(record.dialog.space);
    ASSERT_TRUE(record.dialog.space->flag);
    ASSERT_EQ(section->dialog_inputs().size(), 1u);
    type_into_dialog(0, "not the password");
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    // The wrong password is caught locally: not even the challenge is requested.
    EXPECT_TRUE(log().empty()) << ::testing::PrintToString(log());
    EXPECT_EQ(record.dialog.error, "Wrong master password.");
    EXPECT_EQ(record.dialog.error_input, 0u);
    // The failed attempt leaves the typed password in the field, to be corrected rather than
    // retyped.
    auto* typed = qobject_cast<controls::SecretInput*>(section->dialog_inputs()[0].data());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->secret().view(), "not the password");

    type_into_dialog(0, "correct horse 1");
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    const auto lines = log();
    // Each search starts from the one before, so a missing challenge or reauth carries
    // lines.size() through to `put`. The single check on `put` thus covers all three and their
    // order.
    const auto challenge = position(lines, "POST", "v1/auth/challenges/reauth");
    const auto reauth = position(lines, "POST", "v1/auth/reauth", challenge);
    const auto put =
        position(lines, "PUT", space_path(acme) + "/members/" + standin::uuid_text(bea->id()), reauth);
    EXPECT_LT(put, lines.size()) << ::testing::PrintToString(lines);
    const auto body = nlohmann::json::parse(bodies("PUT", "/members/" + standin::uuid_text(bea->id())).at(0));
    EXPECT_EQ(body.value("role", ""), "admin");
    EXPECT_TRUE(body.contains("key"));
    ASSERT_TRUE(wait_until([&] { return page() != nullptr && row(bea->id())->role == space::Role::Admin; }));
}

TEST_F(PeopleActionsAgainstStandIn, GivingAccessThenConfirmingCy) {
    show(acme);
    ASSERT_TRUE(row(cy->id())->needs_space_key);
    ASSERT_EQ(space::hand_over_step(*page(), *row(cy->id())), space::HandOverStep::GiveKey);
    // Two presses in one turn of the loop, before the row is drawn busy: one request.
    standin->reset_requests();
    section->act_on_waiting_member(space::HandOverStep::GiveKey, cy->id());
    EXPECT_EQ(shown()->pending_ids.size(), 1u);
    section->act_on_waiting_member(space::HandOverStep::GiveKey, cy->id());
    EXPECT_EQ(shown()->pending_ids.size(), 1u);
    ASSERT_TRUE(wait_until([&] { return shown()->pending_ids.empty(); }));
    // The row stops being pending separately from the page showing the new state, so both are
    // awaited.
    ASSERT_TRUE(wait_until([&] { return page() != nullptr && !row(cy->id())->needs_space_key; }));
    EXPECT_EQ(bodies("PUT", "/members/" + standin::uuid_text(cy->id())).size(), 1u);
    EXPECT_FALSE(space::hand_over_step(*page(), *row(cy->id())));

    // With the rule on, Cy is to be confirmed: the code is the pair's, and confirming sends it.
    SpaceOutcome<void> ruled;
    // The policy is changed past the section, so Acme is selected again before its page is read.
    space_calls::update_space_policies(&context, target, acme, {true, false, false}, ruled.done());
    ASSERT_TRUE(ruled.wait());
    show(acme);
    ASSERT_EQ(space::hand_over_step(*page(), *row(cy->id())), space::HandOverStep::Confirm);
    section->act_on_waiting_member(space::HandOverStep::Confirm, cy->id());
    ASSERT_TRUE(record.dialog.space);
    EXPECT_EQ(record.dialog.space->kind, settings::SpaceDialogKind::SafetyCode);
    EXPECT_EQ(record.dialog.space->text, "cy@example.com");
    ASSERT_EQ(record.dialog.space->code_groups.size(), 12u);
    // The expected code is worked out here from both accounts' ids and public keys, Ana first, so
    // a dialog using a wrong key or a wrong person would not match.
    EXPECT_EQ(
        record.dialog.space->code_groups,
        space::code_groups(vault::safety_code({acc.id,
                                               1,
                                               vault::x25519_public_key(acc.keyset.encryption_key),
                                               acc.keyset.signing_key.public_key(),
                                               {}},
                                              {cy->id(),
                                               1,
                                               vault::x25519_public_key(cy->account.keyset.encryption_key),
                                               cy->account.keyset.signing_key.public_key(),
                                               {}})));
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    // Checked without waiting for a reload: the row is updated in place, and the last check proves
    // it, as position() returning lines.size() means the space was not read again.
    EXPECT_TRUE(row(cy->id())->confirmed);
    const auto lines = log();
    EXPECT_LT(position(lines, "PUT", "/members/" + standin::uuid_text(cy->id()) + "/confirmation"),
              lines.size());
    EXPECT_EQ(position(lines, "GET", space_path(acme)), lines.size()) << ::testing::PrintToString(lines);
}

TEST_F(PeopleActionsAgainstStandIn, CancellingInvitations) {
    SpaceOutcome<void> invited;
    space_calls::send_space_invitation(&context, target, "dan@example.com", acme, sync::SpaceRole::Member,
                                       invited.done());
    ASSERT_TRUE(invited.wait());
    show(acme);
    ASSERT_EQ(page()->invitations.size(), 1u);
    // Copied out, because the page it came from is replaced once the invitation is gone.
    const IdBytes invitation = page()->invitations[0].invitation_id;
    section->cancel_invitation(invitation);
    ASSERT_TRUE(wait_until([&] { return page()->invitations.empty(); }));
    const auto lines = log();
    const auto cancelled = position(lines, "DELETE", "/invitations/" + standin::uuid_text(invitation));
    EXPECT_LT(cancelled, lines.size());
    // The space is read before the cancel, for whom the invitation was; not again after it.
    EXPECT_EQ(position(lines, "GET", space_path(acme), cancelled), lines.size())
        << ::testing::PrintToString(lines);

    // Offline: the notice says so.
    standin->stop();
    section->cancel_invitation(invitation);
    // No dialog shows this failure, so the end of the pending mark together with a notice is the
    // sign that the attempt is over.
    ASSERT_TRUE(wait_until([&] { return shown()->pending_ids.empty() && notice().has_value(); }));
    EXPECT_EQ(notice()->text, "Couldn't reach the Kestrava server. Check your connection and try again.");
}

TEST_F(PeopleActionsAgainstStandIn, ALateFailureForAnotherSpaceLeavesItsNoticeAlone) {
    const IdBytes home = made_space("Home");
    load_store();
    show(acme);
    IdBytes missing{};
    // No invitation has this id, so the cancel is bound to be refused.
    missing.fill(0x77);
    auto slow = account::testing::scripted(
        "DELETE", space_path(acme) + "/invitations/" + standin::uuid_text(missing), 200, "");
    // Opens a window of 400 ms in which the shown space can change while the cancel is still
    // unanswered.
    slow.delay_ms = 400;
    standin->script(slow);
    section->cancel_invitation(missing);
    ASSERT_TRUE(wait_until([&] { return count("DELETE", space_path(acme)) == 1u; }));
    // Home is shown before the refusal (no such invitation) comes back for Acme.
    section->select(home);
    // A notice that the page's reading does not end (no invitation of its own to wait for).
    section->set_notice(home, space::NoticeCreated{0});
    // An absence has no event to wait for. Running the loop for 1200 ms, three times the delay,
    // gives the refusal time to arrive and be handled before Home's notice is checked.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(shown()->id, home);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->text, "Home is ready. Invite people whenever you like.");
}

}  // namespace
}  // namespace kestrava::settings_view::people_standin_tests
