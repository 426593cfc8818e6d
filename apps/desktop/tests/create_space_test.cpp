// The create-space wizard's record without widgets: the steps and their refusals, the invitation
// list built from what is typed, the chips' removal, Back and Cancel, what each step and phase
// draws, and the creating task's phases and end with its results taken in list order.
#include "create_space/create_space.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "create_space/creation_run.hpp"
#include "create_space/wizard_view.hpp"
#include "locale_guard.hpp"

namespace kestrava::create_space {
namespace {

using space_calls::InviteEntry;
using space_calls::InviteOutcome;
using Kind = CreatePhase::Kind;

// What the operations asked of the window, in order.
struct WizardRecorder {
    // Only the calls without a value are kept here, in the order they came; the setters and the
    // start have their own fields.
    std::vector<std::string> calls;
    // Each holds the last text set, and an empty optional means the operation never touched that
    // field, which is how the tests tell "left alone" from "set to the same".
    std::optional<std::string> name_text, people_text, placeholder;
    std::vector<CreationInput> started;
    // Read at each call, so a test can change it after the services were handed out.
    bool can_create = true;

    // The callbacks capture this recorder, so it has to stay in place for as long as the services
    // are used.
    WizardServices services() {
        WizardServices s;
        s.redraw = [this] { calls.push_back("redraw"); };
        s.focus_view = [this] { calls.push_back("focus view"); };
        s.focus_name = [this] { calls.push_back("focus name"); };
        s.focus_people = [this] { calls.push_back("focus people"); };
        s.set_name_text = [this](const std::string& t) { name_text = t; };
        s.set_people_text = [this](const std::string& t) { people_text = t; };
        s.set_name_placeholder = [this](std::string_view key) { placeholder = std::string(key); };
        s.close_window = [this] { calls.push_back("close"); };
        s.can_create = [this] { return can_create; };
        s.start_creation = [this](CreationInput in) { started.push_back(std::move(in)); };
        return s;
    }
    bool called(std::string_view what) const { return std::ranges::find(calls, what) != calls.end(); }
};

// The operations are free functions that change the record and reach the window only through the
// services, so a test calls one and then reads w for the state and rec for what was asked of the
// window.
class CreateSpaceTest : public ::testing::Test {
  protected:
    testing_support::LocaleGuard locale{"en"};
    WizardRecorder rec;
    CreateSpace w;

    // The wizard compares typed addresses with this one to refuse inviting oneself, and the
    // preview names it as the sender.
    void SetUp() override { w.own_email = "ana@example.com"; }
    // Typing as the people input reports it: each prefix of `text` in turn.
    void type_people(std::string_view text) {
        for (std::size_t i = 1; i <= text.size(); ++i) {
            const std::string now = w.people_text + std::string(text.substr(i - 1, 1));
            on_people_changed(w, now, rec.services());
        }
    }
    // Puts the record on the last step directly, with a name that would have passed the second.
    void on_people_step(std::string name = "Home") {
        w.name_text = std::move(name);
        w.step = WizardStep::People;
    }
    std::vector<std::string> addresses() const {
        std::vector<std::string> out;
        // The mark lets one comparison cover both the address and its validity.
        for (const auto& e : w.invitations.entries) out.push_back(e.address + (e.valid ? "" : " (invalid)"));
        return out;
    }
};

TEST_F(CreateSpaceTest, StepsMoveOnAndAnEmptyNameIsRefused) {
    on_wizard_enter(w, rec.services());
    EXPECT_EQ(w.step, WizardStep::Name) << "Enter on the purpose step";
    EXPECT_EQ(w.purpose, SpacePurpose::Business) << "business when nothing was chosen";
    EXPECT_TRUE(rec.called("focus name"));

    // The view's Enter and the name field's Enter are separate operations; only the second leaves
    // the name step.
    on_wizard_enter(w, rec.services());
    EXPECT_EQ(w.step, WizardStep::Name) << "Enter on the view does nothing past the purpose step";

    // The last sample is an ideographic space and a tab, so a name counts as blank by Unicode
    // white space and not by the ASCII space alone.
    for (const char* blank : {"", "   ", "\u3000\t"}) {
        SCOPED_TRACE(blank);
        w.name_text = blank;
        on_name_enter(w, rec.services());
        EXPECT_EQ(w.step, WizardStep::Name);
        EXPECT_TRUE(w.name_required);
        ASSERT_TRUE(name_error(w));
        EXPECT_EQ(*name_error(w), "Type a name to continue.");
    }
    on_name_changed(w, "H", rec.services());
    EXPECT_FALSE(w.name_required) << "the first change removes the message";
    EXPECT_FALSE(name_error(w));
    // Spaces around the name do not refuse it; they stay in the record and are trimmed when the
    // creation starts.
    on_name_changed(w, "  Home ", rec.services());
    on_name_enter(w, rec.services());
    EXPECT_EQ(w.step, WizardStep::People);
    EXPECT_TRUE(rec.called("focus people"));
}

TEST_F(CreateSpaceTest, NameIsCutToOneHundredScalarValues) {
    struct Case {
        const char* name;
        std::string typed;
        std::string kept;
        bool replaced;
    };
    const std::string hundred(100, 'a');
    // Each of these characters takes four bytes in UTF-8, so the 150 typed are 600 bytes and the
    // 100 kept are 400. A limit counted in bytes would stop after 25 of them.
    std::string emoji;
    for (int i = 0; i < 150; ++i) emoji += "\U0001F600";
    std::string emoji_kept;
    for (int i = 0; i < 100; ++i) emoji_kept += "\U0001F600";
    // In the last row 99 letters and two spaces make 101, so the cut leaves 99 letters and one
    // space. Trimming first would have left 99 and nothing to cut.
    const Case cases[] = {
        {"150 pasted", std::string(150, 'x'), std::string(100, 'x'), true},
        {"exactly 100", hundred, hundred, false},
        {"four-byte scalars count once", emoji, emoji_kept, true},
        {"counted before trimming", std::string(99, 'y') + "  ", std::string(99, 'y') + " ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or a text set by an earlier one would pass for a replacement.
        rec.name_text.reset();
        on_name_changed(w, c.typed, rec.services());
        EXPECT_EQ(w.name_text, c.kept);
        // The field is written back only when something was cut. At exactly 100 it is left alone.
        EXPECT_EQ(rec.name_text.has_value(), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(*rec.name_text, c.kept);
        }
    }
}

TEST_F(CreateSpaceTest, ChoosingAPurposeKeepsTheNameAndSetsThePlaceholder) {
    w.name_text = "Silva";
    // Choosing a card is itself the step forward; no Enter follows it.
    choose_purpose(w, SpacePurpose::Family, rec.services());
    EXPECT_EQ(w.purpose, SpacePurpose::Family);
    EXPECT_EQ(rec.placeholder, "createSpace.familyNamePlaceholder");
    EXPECT_EQ(w.step, WizardStep::Name);
    EXPECT_EQ(w.name_text, "Silva");
    EXPECT_FALSE(rec.name_text) << "the typed name stays";

    wizard_back(w, rec.services());
    EXPECT_EQ(w.step, WizardStep::Purpose);
    EXPECT_TRUE(rec.called("focus view"));
    // The order of the cards is fixed, business at 0 and family at 1, and the selection is drawn
    // from the purpose kept in the record.
    const auto cards = purpose_cards(w);
    EXPECT_EQ(cards[0].id, "purpose-business");
    EXPECT_FALSE(cards[0].selected);
    EXPECT_TRUE(cards[1].selected) << "the card chosen before is drawn selected";

    choose_purpose(w, SpacePurpose::Business, rec.services());
    EXPECT_EQ(rec.placeholder, "createSpace.namePlaceholder");
}

// What the people field holds after typing, and the list and hint it leaves.
TEST_F(CreateSpaceTest, TypedAddressesBecomeEntries) {
    struct Case {
        const char* name;
        std::string typed;
        bool enter;
        std::vector<std::string> entries;
        std::string field;
        InviteOutcome outcome;
        // It matters for the own-address hint, which the next change clears: sent as one change
        // the hint is still there at the end, typed on it is gone.
        bool pasted = false;  // one change holding the whole text
    };
    const Case cases[] = {
        {"a comma adds and empties",
         "bea@example.com,",
         false,
         {"bea@example.com"},
         "",
         InviteOutcome::Listed},
        {"a space keeps what follows",
         "bea@example.com cle",
         false,
         {"bea@example.com"},
         "cle",
         InviteOutcome::Listed},
        {"two pasted and Enter",
         "Bea@Example.com;cle@example.com",
         true,
         {"bea@example.com", "cle@example.com"},
         "",
         InviteOutcome::Listed},
        {"angle brackets and capitals",
         "<DAN@Example.COM>,",
         false,
         {"dan@example.com"},
         "",
         InviteOutcome::Listed},
        {"own address refused", "ANA@Example.com,x", false, {}, "x", InviteOutcome::OwnAddress, true},
        {"typing on after it clears the hint", "ANA@example.com, x", false, {}, " x", InviteOutcome::Listed},
        {"the same twice",
         "eva@example.com,EVA@example.com,",
         false,
         {"eva@example.com"},
         "",
         InviteOutcome::Listed},
        {"a name before the address",
         "Fay fay@example.com,",
         false,
         {"fay (invalid)", "fay@example.com"},
         "",
         InviteOutcome::Listed},
        {"no separator stays while typing",
         "gus@example.com",
         false,
         {},
         "gus@example.com",
         InviteOutcome::Listed},
        {"a leading space alone", " ", false, {}, " ", InviteOutcome::Listed},
        {"Enter on one address", "hal@example.com", true, {"hal@example.com"}, "", InviteOutcome::Listed},
        {"a tab does not separate",
         "a@b.co\tc@d.co,",
         false,
         {"a@b.co\tc@d.co (invalid)"},
         "",
         InviteOutcome::Listed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each row also drops the own address given in SetUp, so it has to be
        // set again or the own-address rows would list it.
        w = CreateSpace{};
        w.own_email = "ana@example.com";
        on_people_step();
        if (c.pasted)
            on_people_changed(w, c.typed, rec.services());
        else
            type_people(c.typed);
        // Enter on a field with text only lists it; the check on started below would catch one
        // that also created the space.
        if (c.enter) on_people_enter(w, rec.services());
        EXPECT_EQ(addresses(), c.entries);
        EXPECT_EQ(w.people_text, c.field);
        EXPECT_EQ(w.invitations.outcome, c.outcome);
        EXPECT_TRUE(rec.started.empty()) << "nothing is created while typing";
    }
}

TEST_F(CreateSpaceTest, HintAndFooterFollowTheList) {
    on_people_step();
    ASSERT_TRUE(people_hint(w));
    // The second value marks the hint as an error. The general advice is not one, and it shows
    // only while the list is empty and nothing was refused.
    EXPECT_EQ(
        *people_hint(w),
        (PeopleHint{"Separate with a comma or Enter. Anyone without an account creates one with that e-mail.",
                    false}));
    EXPECT_EQ(wizard_footer(w).next_label, "Create space");

    // The refused address is not listed, so the hint comes from the outcome of the last check and
    // not from an entry.
    type_people("ana@example.com,");
    EXPECT_EQ(*people_hint(w), (PeopleHint{"You're already in the space as the owner.", true}));
    remove_last_invitation(w, rec.services());
    EXPECT_EQ(w.invitations.outcome, InviteOutcome::Listed)
        << "a removal on an empty list still clears the last check";
    EXPECT_TRUE(w.invitations.entries.empty());

    type_people("bea@example.com,");
    // With a valid entry there is no hint at all; the count on the button takes over.
    EXPECT_FALSE(people_hint(w));
    EXPECT_EQ(wizard_footer(w).next_label, "Create space and send 1 invitation");
    // The invalid address stays in the list so that its chip can be corrected or removed, and the
    // hint quotes it.
    type_people("not-an-address,");
    EXPECT_EQ(*people_hint(w), (PeopleHint{"Check this e-mail: not-an-address", true}));
    EXPECT_TRUE(any_invalid(w));
    EXPECT_EQ(wizard_footer(w).next_label, "Create space and send 2 invitations")
        << "an invalid entry counts";

    // The refusal leaves the phase idle, so the user can remove the entry and press the button
    // again.
    advance_wizard(w, rec.services());
    EXPECT_TRUE(rec.started.empty()) << "an invalid entry blocks the creation";
    EXPECT_EQ(w.phase.kind, Kind::Idle);

    // Two entries are listed, so index 7 has to be ignored. Index 1 then removes the invalid one
    // and leaves bea.
    remove_invitation(w, 7, rec.services());
    EXPECT_EQ(w.invitations.entries.size(), 2u) << "an index past the end removes nothing";
    remove_invitation(w, 1, rec.services());
    EXPECT_EQ(addresses(), std::vector<std::string>{"bea@example.com"});
}

TEST_F(CreateSpaceTest, CreatingTakesTheFieldFirstAndStartsOnce) {
    // The name carries spaces and a line break at its ends, which must be gone from what the
    // creation receives.
    on_people_step("  Casa Silva \n");
    w.purpose = SpacePurpose::Family;
    type_people("bea@example.com,");
    // Set directly, with no separator after it, as when the button is pressed while an address is
    // still being typed. Without taking the field first, cle would be left out.
    w.people_text = "cle@example.com";
    advance_wizard(w, rec.services());
    ASSERT_EQ(rec.started.size(), 1u);
    EXPECT_EQ(rec.started[0].name, "Casa Silva") << "trimmed";
    EXPECT_EQ(rec.started[0].addresses, (std::vector<std::string>{"bea@example.com", "cle@example.com"}));
    EXPECT_EQ(rec.started[0].purpose, SpacePurpose::Family);
    // The phase changes in the same call that starts the creation, and that is what stops a second
    // press from starting another.
    EXPECT_EQ(w.phase.kind, Kind::Creating);
    EXPECT_EQ(wizard_footer(w), (WizardFooter{"Back", "Creating the space…", true}));

    // While creating nothing the user does moves the wizard.
    advance_wizard(w, rec.services());
    wizard_back(w, rec.services());
    choose_purpose(w, SpacePurpose::Business, rec.services());
    // Emptied here so that a close found below can only come from the dismissal.
    rec.calls.clear();
    dismiss_create_space(w, rec.services());
    EXPECT_EQ(rec.started.size(), 1u);
    EXPECT_EQ(w.step, WizardStep::People);
    EXPECT_EQ(w.purpose, SpacePurpose::Family);
    EXPECT_EQ(w.phase.kind, Kind::Creating);
    EXPECT_FALSE(rec.called("close")) << "Escape while creating";
}

TEST_F(CreateSpaceTest, EnterInABlankFieldCreatesWithoutInvitations) {
    for (const char* field : {"", "   "}) {
        SCOPED_TRACE(field);
        // The first pass leaves the record in its creating phase, where another start is ignored,
        // so the second needs a new one.
        w = CreateSpace{};
        rec.started.clear();
        on_people_step();
        w.people_text = field;
        // Enter has two meanings on this field: with text it lists the address, with nothing but
        // blanks it starts the creation.
        on_people_enter(w, rec.services());
        ASSERT_EQ(rec.started.size(), 1u);
        EXPECT_TRUE(rec.started[0].addresses.empty());
    }
}

TEST_F(CreateSpaceTest, WithoutAnAccountOrVaultNothingStarts) {
    // The permission is asked for at the moment of creating and not when the wizard opens, so an
    // account locked in between stops it here.
    rec.can_create = false;
    on_people_step();
    // Taken before the attempt and compared whole, so neither a label nor a busy state may slip in
    // when the start is refused.
    const auto before = wizard_footer(w);
    advance_wizard(w, rec.services());
    EXPECT_TRUE(rec.started.empty());
    EXPECT_EQ(w.phase.kind, Kind::Idle);
    EXPECT_EQ(wizard_footer(w), before) << "the label stays as it was";
}

TEST_F(CreateSpaceTest, BackAndCancel) {
    on_people_step();
    type_people("bea@example.com,");
    // Set by hand, since the phase normally comes from the creating task, which these tests do not
    // run.
    w.phase = CreatePhase{Kind::Failed};
    ASSERT_TRUE(failure_line(w));
    EXPECT_EQ(*failure_line(w), "Couldn't create the space. Check your connection and try again.");
    EXPECT_EQ(wizard_footer(w).next_label, "Create space and send 1 invitation") << "the create button again";

    // Going back clears the failure along with its line; the name and the entries are kept, so
    // trying again needs no retyping.
    wizard_back(w, rec.services());
    EXPECT_EQ(w.step, WizardStep::Name);
    EXPECT_EQ(w.phase.kind, Kind::Idle);
    EXPECT_FALSE(failure_line(w));
    EXPECT_EQ(w.invitations.entries.size(), 1u) << "the entries stay";
    EXPECT_EQ(w.name_text, "Home");
    EXPECT_TRUE(rec.called("focus name"));

    // The first Back from the name step reaches the purpose step without closing. Only there does
    // the same button mean Cancel.
    wizard_back(w, rec.services());
    EXPECT_FALSE(rec.called("close"));
    wizard_back(w, rec.services());
    EXPECT_TRUE(rec.called("close")) << "Cancel on the purpose step";

    // A failed creation is no longer busy, so Escape closes the window, unlike while creating.
    w.phase = CreatePhase{Kind::Failed};
    rec.calls.clear();
    dismiss_create_space(w, rec.services());
    EXPECT_TRUE(rec.called("close")) << "Escape after a failed creation";
}

TEST_F(CreateSpaceTest, HeaderAndPreview) {
    struct Case {
        WizardStep step;
        WizardHeader header;
        const char* back;
    };
    const Case cases[] = {
        {WizardStep::Purpose,
         {"Step 1 of 3", "Who is the space for?",
          "A space holds what belongs to everyone. What's yours stays only yours."},
         "Cancel"},
        {WizardStep::Name,
         {"Step 2 of 3", "Name the space",
          "It's the name on the invitation and in the app. You can change it later."},
         "Back"},
        {WizardStep::People,
         {"Step 3 of 3", "Invite who will use the space",
          "Each person gets an e-mail when you create the space."},
         "Back"},
    };
    for (const auto& c : cases) {
        w.step = c.step;
        EXPECT_EQ(wizard_header(w), c.header);
        EXPECT_EQ(wizard_footer(w).back_label, c.back);
        // The last step's label depends on the number of entries and is checked with the list.
        if (c.step != WizardStep::People) {
            EXPECT_EQ(wizard_footer(w).next_label, "Continue");
        }
    }
    // A blank name is replaced by "Your space" in both lines, so the preview never shows a gap;
    // spaces alone count as blank.
    for (const char* blank : {"", "  "}) {
        w.name_text = blank;
        EXPECT_EQ(invitation_preview(w),
                  (InvitationPreview{"An invitation to Your space on Kestrava",
                                     "ana@example.com invited you to join Your space…"}));
    }
    // The preview trims as the creation does, so it shows the name the space will really get.
    w.name_text = "  Casa  ";
    EXPECT_EQ(invitation_preview(w).subject, "An invitation to Casa on Kestrava");
}

TEST_F(CreateSpaceTest, SendingLabels) {
    struct Case {
        CreatePhase phase;
        const char* label;
    };
    // The total picks the wording: a total of 1 drops the count, and others name position and
    // total. The total of 0 is a real case, because a creation without addresses passes through
    // this phase as 1 of 0.
    const Case cases[] = {
        {{Kind::Sending, 1, 1}, "Sending the invitation…"},
        {{Kind::Sending, 2, 3}, "Sending invitations… 2 of 3"},
        {{Kind::Sending, 1, 0}, "Sending invitations… 1 of 0"},
    };
    for (const auto& c : cases) {
        w.phase = c.phase;
        // Once the space exists there is nothing to go back to, so the left button reads Cancel
        // while the other stays busy.
        EXPECT_EQ(wizard_footer(w), (WizardFooter{"Cancel", c.label, true}));
    }
}

// A plain TEST has no fixture to set the language, so it holds its own guard.
TEST(CreateSpacePortuguese, StepLineAndLabels) {
    testing_support::LocaleGuard locale{"pt-BR"};
    CreateSpace w;
    w.step = WizardStep::Name;
    // Only the step number and the difference from the English title are checked, so the
    // translation can be reworded without touching this test.
    EXPECT_NE(wizard_header(w).step_line.find('2'), std::string::npos);
    EXPECT_NE(wizard_header(w).title, "Name the space");
}

// A creation whose answers the test gives by hand.
struct FakeSpaceCreation {
    std::vector<CreatePhase> phases;
    std::vector<std::string> logs;
    std::vector<std::string> invited;
    // Stays empty until the run calls finish, so it also shows that a run has not ended.
    std::optional<CreationEnd> end;
    std::function<void(CreationServices::Created)> answer_create;
    // Keyed by address, so the addresses of one run must differ or the later callback replaces the
    // earlier.
    std::map<std::string, std::function<void(bool)>> answer_invite;

    CreationServices services() {
        CreationServices s;
        s.create = [this](const CreationInput&, std::function<void(CreationServices::Created)> done) {
            answer_create = std::move(done);
        };
        s.invite = [this](const std::string& a, const vault::IdBytes&, std::function<void(bool)> done) {
            invited.push_back(a);
            answer_invite[a] = std::move(done);
        };
        s.set_phase = [this](const CreatePhase& p) { phases.push_back(p); };
        s.log = [this](const std::string& line) { logs.push_back(line); };
        s.finish = [this](const CreationEnd& e) { end = e; };
        return s;
    }
};

vault::IdBytes created_space_id() {
    vault::IdBytes id{};
    // A filled pattern cannot be mistaken for a default id of zeros, so the comparisons show that
    // the answer's id was carried through.
    id.fill(0x5A);
    return id;
}

TEST(CreationRun, NoAddressSendsNothingAndEndsAtOnce) {
    FakeSpaceCreation f;
    run_create_space(CreationInput{"Home", {}, SpacePurpose::Family}, f.services());
    ASSERT_TRUE(f.answer_create);
    EXPECT_FALSE(f.end) << "nothing before the service answers";
    f.answer_create(created_space_id());
    // The sending phase is set even with nothing to send, before the end, and it starts at
    // position 1 with a total of 0.
    EXPECT_EQ(f.phases, (std::vector<CreatePhase>{{Kind::Sending, 1, 0}}));
    EXPECT_TRUE(f.invited.empty());
    ASSERT_TRUE(f.end);
    EXPECT_EQ(*f.end, (CreationEnd{created_space_id(), 0, {}}));
    // Without failures the caller's flag decides, and here it asks for the command window.
    EXPECT_TRUE(shown_in_command_window(true, *f.end));
}

TEST(CreationRun, AllInvitationsStartAtOnceAndResultsAreTakenInListOrder) {
    FakeSpaceCreation f;
    const std::vector<std::string> list{"a@x.co", "b@x.co", "c@x.co"};
    run_create_space(CreationInput{"Home", list, SpacePurpose::Business}, f.services());
    f.answer_create(created_space_id());
    EXPECT_EQ(f.invited, list) << "every invitation is in flight before any result";
    // The last answers first: nothing is taken until the first is there.
    f.answer_invite["c@x.co"](true);
    // Only the opening phase is there. The answer for c is kept but not counted, since a and b
    // come before it in the list.
    EXPECT_EQ(f.phases.size(), 1u);
    // Taking a moves the position to 2 of 3; c is answered but still waits behind b, so the run is
    // not over.
    f.answer_invite["a@x.co"](true);
    EXPECT_FALSE(f.end);
    f.answer_invite["b@x.co"](false);
    // The answer for b releases two results at once. b moves the position to 3 and c would move it
    // to 4, but it is held at the total, which is why 3 of 3 appears twice.
    EXPECT_EQ(
        f.phases,
        (std::vector<CreatePhase>{
            {Kind::Sending, 1, 3}, {Kind::Sending, 2, 3}, {Kind::Sending, 3, 3}, {Kind::Sending, 3, 3}}));
    ASSERT_TRUE(f.end);
    // A refused invitation does not stop the others or fail the creation; its address is carried
    // to the end so that it can be offered again.
    EXPECT_EQ(f.end->failed, std::vector<std::string>{"b@x.co"});
    EXPECT_FALSE(shown_in_command_window(true, *f.end)) << "a failure goes to the settings window";
    // Without the flag even an end with no failures stays out of the command window, so both
    // conditions are needed.
    EXPECT_FALSE(shown_in_command_window(false, CreationEnd{created_space_id(), 3, {}}));
}

TEST(CreationRun, ARefusedCreationFailsAndInvitesNobody) {
    struct Case {
        account::CallError error;
        const char* line;
    };
    // A refusal by the service is logged with its code, while the other two kinds carry only their
    // name.
    const Case cases[] = {
        {account::CallError::of_code("rate_limited"),
         "kestrava: could not create the space: Server(\"rate_limited\")"},
        {account::CallError::offline(), "kestrava: could not create the space: Offline"},
        {account::CallError::internal(), "kestrava: could not create the space: Internal"},
    };
    for (const auto& c : cases) {
        FakeSpaceCreation f;
        run_create_space(CreationInput{"Home", {"a@x.co"}, SpacePurpose::Business}, f.services());
        // The error travels through the same callback as the id, as the unexpected side of the
        // result.
        f.answer_create(std::unexpected(c.error));
        EXPECT_EQ(f.logs, std::vector<std::string>{c.line});
        EXPECT_EQ(f.phases, (std::vector<CreatePhase>{{Kind::Failed, 0, 0}}));
        EXPECT_TRUE(f.invited.empty());
        // finish is not called after a refusal: the wizard stays open in its failed phase, where
        // the user can try again.
        EXPECT_FALSE(f.end);
    }
}

}  // namespace
}  // namespace kestrava::create_space
