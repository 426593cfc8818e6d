// The Activity tab against the stand-in run as a process, with the log's page size set to 2:
// Ana's changes to her space read as sentences under "Today", the filters go into the query,
// "Load more" walks to the last page. Also the item titles read from the vault with a page.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <map>

#include "../../../sync/tests/circles_pass.hpp"
#include "account_server_fixture.hpp"
#include "command_test_support.hpp"
#include "kestrava/sync/spaces/invitations.hpp"
#include "kestrava/sync/spaces/membership.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "settings/space/activity/activity_view.hpp"
#include "settings_view/space_activity.hpp"
#include "settings_view/space_activity_fetch.hpp"
#include "space_activity_fixture.hpp"
#include "space_calls/space_activity.hpp"
#include "space_calls/space_items.hpp"
#include "space_calls/spaces.hpp"
#include "space_outcome.hpp"

namespace kestrava::account {
namespace {

using sync::IdBytes;
using testing::SpaceOutcome;
using testing::wait_until;
namespace act = settings::activity;

// Binds the account state and the vault inherited from ServiceFixture into the one target that the
// space calls of these tests take, so a test passes `&context, target` and then what it wants
// changed.
class ActivityAgainstStandIn : public testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the target would be built on a fixture that failed to start.
        if (HasFatalFailure()) return;
        // The aliasing constructor with an empty owner gives a shared_ptr that points at the
        // fixture's vault without counting or deleting it. The vault belongs to the fixture, so a
        // copy of this target must not be used after the test has ended.
        target = space_calls::SpaceTarget{
            state, std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>{}, &vault)};
    }

    // Picks the log requests out of everything the server was asked, in the order they came. Tests
    // call `standin->reset_requests()` first where they compare the whole list or its length,
    // since requests made while setting up would otherwise count too.
    std::vector<std::string> audit_requests() const {
        std::vector<std::string> out;
        for (const auto& line : log())
            if (line.find("/audit") != std::string::npos) out.push_back(line);
        return out;
    }

    QObject context;
    space_calls::SpaceTarget target;
};

// Fills just the fields that title lookup and time parsing need. The default time is the reference
// the offset check in the first test measures from.
sync::ActivityEntry entry_about(std::string type, std::string id,
                                std::string created_at = "2026-12-18T09:00:00Z") {
    sync::ActivityEntry e;
    e.action = "item.created";
    e.target = sync::ActivityTarget{std::move(type), std::move(id)};
    e.created_at = std::move(created_at);
    return e;
}

// Six entries aim at one lookup each: a live item, a trashed one, an id that was not saved, a live
// id under another target type, text that is no id, and the live id in braces.
TEST_F(ActivityAgainstStandIn, TitlesComeFromLiveItemsOnly) {
    const vault::Item wifi = testing_support::note_item(0x31, "Wi-Fi");
    const vault::Item old = testing_support::note_item(0x41, "Old");
    // The old item is saved before it is trashed so that its row exists; its missing title then
    // comes from the trash mark and not from an absent row. The first step to fail ends the lambda
    // and fails the assertion.
    ASSERT_TRUE(vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        if (auto s = vault::db::save_item(v, wifi); !s) return s;
        if (auto s = vault::db::save_item(v, old); !s) return s;
        return vault::db::set_trashed_at(v, old.id, 1'700'000'000'000);
    }));
    const std::string wifi_id = vault::item_id_text(wifi.id);
    // The checks below go by position, so a new entry belongs at the end or the indices and the
    // expected titles must move with it.
    std::vector<sync::ActivityEntry> entries{
        entry_about("item", wifi_id),
        entry_about("item", vault::item_id_text(old.id)),
        entry_about("item", vault::item_id_text(testing_support::test_id(0x51))),
        entry_about("user", wifi_id),
        entry_about("item", "not-an-id", "yesterday"),
        entry_about("item", "{" + wifi_id + "}", "2026-12-18T09:00:00.25-03:00"),
    };
    const auto events = space_calls::activity_events_of(vault, entries);
    // An entry that can't be titled or dated still yields its event; dropping it would shift the
    // events after it.
    ASSERT_EQ(events.size(), entries.size());
    std::vector<std::optional<std::string>> titles;
    for (const auto& e : events) titles.push_back(e.item_title);
    // The fourth entry carries the Wi-Fi id and still gets no title because its type is "user":
    // the id alone is not enough. The braced id in the last entry is read as the same item.
    EXPECT_EQ(titles, (std::vector<std::optional<std::string>>{"Wi-Fi", {}, {}, {}, {}, "Wi-Fi"}));
    EXPECT_TRUE(events[0].at.has_value());
    EXPECT_FALSE(events[4].at.has_value());
    // 09:00:00.25 at -03:00 is 12:00:00.25 UTC, three hours after the default 09:00:00Z. The
    // difference has to be exactly three hours, so the quarter second must not survive the
    // parsing.
    EXPECT_EQ(*events[5].at - *events[0].at, std::chrono::hours(3));

    // A vault that was not opened leaves the titles empty for the very ids that resolved above,
    // and the read still returns normally.
    vault::db::SharedVault locked;
    for (const auto& e : space_calls::activity_events_of(locked, entries))
        EXPECT_FALSE(e.item_title) << e.entry.target->target_id;
}

TEST_F(ActivityAgainstStandIn, TheTabReadsPagesFiltersAndPagesToTheEnd) {
    auto bea = sync::testing::make_person(*standin, "bea@example.com");
    // With two lines a page, the handful of changes below is enough to need "Load more". Set
    // before the log is first read, so the walk uses one page size from start to end.
    standin->set_audit_page_size(2);
    SpaceOutcome<IdBytes> made;
    // Each change is waited for before the next one starts. That fixes the order of the log, which
    // the checks on the first page rely on: the rule change and then the group's rename come last.
    space_calls::create_space(&context, target, "Acme", false, made.done());
    auto space = made.wait();
    ASSERT_TRUE(space) << space.error().diagnostic();
    SpaceOutcome<void> invited;
    space_calls::send_space_invitation(&context, target, "bea@example.com", *space,
                                       space_calls::SpaceRole::Member, invited.done());
    ASSERT_TRUE(invited.wait());
    SpaceOutcome<IdBytes> grouped;
    space_calls::create_group(&context, target, *space, "Kids", grouped.done());
    auto group = grouped.wait();
    ASSERT_TRUE(group);
    SpaceOutcome<void> ruled;
    // The first of the three flags is the one told as “Confirm each new person”; the other two
    // stay off and so add no sentence of their own.
    space_calls::update_space_policies(&context, target, *space, sync::PoliciesJson{true, false, false},
                                       ruled.done());
    ASSERT_TRUE(ruled.wait());
    SpaceOutcome<void> renamed;
    space_calls::rename_group(&context, target, *group, "Finance", renamed.done());
    ASSERT_TRUE(renamed.wait());

    SpaceOutcome<sync::SpaceDetails> loaded;
    space_calls::load_space(&context, target, *space, loaded.done());
    auto details = loaded.wait();
    ASSERT_TRUE(details) << details.error().diagnostic();
    act::ActivityContext page{"Acme", {}, {}, "en"};
    // The view gets its people and groups from this snapshot, not from a request of its own. Ana
    // has to be in it for the actor menu to offer her further down.
    for (const auto& m : details->members) page.people.push_back({m.id, m.email, m.name});
    for (const auto& g : details->groups) page.groups.push_back({g.id, g.name});
    // Forgets the requests of the setup, so the later count of log requests covers what the view
    // asked for and nothing else.
    standin->reset_requests();

    // A zero offset keeps the day sections independent of the machine's zone: event times and the
    // clock passed below are both read as UTC.
    const settings::LocalZone utc{[](std::chrono::sys_seconds) { return std::chrono::seconds{0}; }};
    settings_view::SpaceActivityView view(
        settings_view::account_activity_hooks(&context, target),
        [] { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); },
        utc);
    view.show_space(*space, page);
    view.open_tab();
    // Opening the tab again while it is already open must not fetch the first page twice. The
    // request count after the paging loop would be one higher than the page count if it did.
    view.open_tab();
    const auto settled = [&] { return wait_until([&] { return !view.loader().state().loading; }); };
    ASSERT_TRUE(settled());
    ASSERT_EQ(view.drawn().body, act::ActivityBody::Days);
    ASSERT_EQ(view.drawn().days.size(), 1u);
    EXPECT_EQ(view.drawn().days[0].heading, "Today");
    // Two rows are exactly one page, newest first: the rename, then the rule change made just
    // before it.
    ASSERT_EQ(view.drawn().days[0].rows.size(), 2u);
    EXPECT_EQ(act::testing::marked(view.drawn().days[0].rows[0].spans),
              "[ana@example.com] renamed the group to Finance");
    EXPECT_EQ(act::testing::marked(view.drawn().days[0].rows[1].spans),
              "[ana@example.com] turned on the rule “Confirm each new person”");
    EXPECT_TRUE(view.drawn().more);

    // Opening the tab fetched page one, so counting starts there. The limit of ten ends the loop
    // with a failed check, instead of a hang, if "Load more" were to stay on for good.
    int pages = 1;
    while (view.drawn().more && pages < 10) {
        view.press_load_more();
        // A second press while the page is on its way asks for nothing more; on a loaded machine
        // the page may already have been drawn, and then a press rightly asks for the next.
        if (view.loader().state().loading) view.press_load_more();
        ASSERT_TRUE(settled());
        ++pages;
    }
    EXPECT_FALSE(view.drawn().more);
    const auto& events = view.loader().state().events;
    // The division rounds up: five events make (5 + 1) / 2 = 3 pages and six make (6 + 1) / 2 = 3
    // as well. A full last page must therefore not lead to an extra, empty one.
    EXPECT_EQ(static_cast<std::size_t>(pages), (events.size() + 1) / 2);
    std::vector<std::string> actions;
    for (const auto& e : events) actions.push_back(e.entry.action);
    EXPECT_EQ(actions.back(), "space.created");
    const auto invitation = std::find(actions.begin(), actions.end(), "invitation.created");
    ASSERT_NE(invitation, actions.end());
    std::vector<std::string> sentences;
    for (const auto& d : view.drawn().days)
        for (const auto& r : d.rows) sentences.push_back(act::testing::marked(r.spans));
    // Equal counts mean that no event was hidden, which is what lets an index into `actions` be
    // used on `sentences` in the next check.
    EXPECT_EQ(sentences.size(), events.size());
    EXPECT_EQ(sentences[static_cast<std::size_t>(invitation - actions.begin())],
              "[ana@example.com] invited bea@example.com");
    EXPECT_EQ(audit_requests().size(), static_cast<std::size_t>(pages));

    // Ana as the person, then Rules as the kind.
    std::size_t ana = 0;
    // Entry 0 is the one for everybody, so a result of 0 doubles as "not found" and the assertion
    // after the loop catches it.
    for (std::size_t i = 0; i < view.drawn().actor_menu.size(); ++i)
        if (view.drawn().actor_menu[i].actor == acc.id) ana = i;
    ASSERT_NE(ana, 0u);
    standin->reset_requests();
    view.toggle_menu(settings_view::SpaceActivityView::Menu::Actor);
    view.choose_actor_entry(ana);
    ASSERT_TRUE(settled());
    view.toggle_menu(settings_view::SpaceActivityView::Menu::Kind);
    EXPECT_EQ(view.drawn().kind_menu[5].label, "Rules");
    view.choose_kind_entry(5);
    ASSERT_TRUE(settled());
    // The exact texts show that choosing a kind keeps the chosen person, and that a changed filter
    // starts from the first page: neither request carries a cursor, though the paging before had
    // used some.
    const std::string base =
        "GET v1/spaces/" + standin::uuid_text(*space) + "/audit?actor=" + standin::uuid_text(acc.id);
    EXPECT_EQ(audit_requests(), (std::vector<std::string>{base, base + "&category=policy"}));
    EXPECT_EQ(view.drawn().kind_label, "Rules");
    ASSERT_EQ(view.drawn().days.size(), 1u);
    // The space had one rule change, so the filtered list is that single line and there is nothing
    // more to load.
    ASSERT_EQ(view.drawn().days[0].rows.size(), 1u);
    EXPECT_EQ(act::testing::marked(view.drawn().days[0].rows[0].spans),
              "[ana@example.com] turned on the rule “Confirm each new person”");
    EXPECT_FALSE(view.drawn().more);
}

// What the log answers, every page of it.
std::vector<space_calls::ActivityEvent> whole_log(QObject& context, const space_calls::SpaceTarget& target,
                                                  const IdBytes& space) {
    std::vector<space_calls::ActivityEvent> out;
    sync::ActivityQuery query;
    query.space_id = space;
    // Follows the cursor until a page comes without one. The bound of twenty pages keeps a cursor
    // that repeats from looping forever.
    for (int pages = 0; pages < 20; ++pages) {
        SpaceOutcome<space_calls::ActivityPageRead> read;
        space_calls::read_space_activity(&context, target, query, read.done());
        auto page = read.wait();
        // EXPECT is used because ASSERT can't return from a function with a result. On failure the
        // loop ends and the caller gets the pages read so far.
        EXPECT_TRUE(page) << page.error().diagnostic();
        if (!page) break;
        for (auto& e : page->events) out.push_back(std::move(e));
        if (!page->next) break;
        query.cursor = page->next;
    }
    return out;
}

// Ana runs a space through every kind of change with Bruno (who has a name) and Carla (who has
// none); Bruno is removed and Carla leaves. Read afterwards, when neither is among the space's
// people any more, every line still names everyone and everything it is about.
TEST_F(ActivityAgainstStandIn, EveryChangeOfTheSpaceIsToldWithItsNamesAlsoOncePeopleLeft) {
    auto bruno = sync::testing::make_person(*standin, "bruno@example.com");
    auto carla = sync::testing::make_person(*standin, "carla@example.com");
    // The name is set before Bruno touches the space, so the log has it from his first action on.
    // Carla gets none and is told by her e-mail address.
    ASSERT_EQ(standin->call("PUT", "v1/account/profile", {{"name", "Bruno Lima"}}, bruno.token()).status,
              200);
    // Runs one call that has no result: passes it the callback, waits, and records a failure under
    // the step's name. The returned bool lets the caller stop the test with ASSERT_TRUE.
    const auto done = [&](const char* what, auto start) {
        SpaceOutcome<void> step;
        start(step.done());
        auto r = step.wait();
        EXPECT_TRUE(r) << what << ": " << (r ? "" : r.error().diagnostic());
        return r.has_value();
    };
    // Accepts as the invited person, with that person's own client, token and vault. Exactly one
    // invitation must be waiting, because the first in the list is the one answered.
    const auto join = [&](sync::testing::Person& p) {
        auto waiting = sync::list_invitations(p.client, p.token(), p.vault->shared());
        ASSERT_TRUE(waiting && waiting->size() == 1u);
        auto pass = sync::testing::circles_pass(p);
        ASSERT_TRUE(sync::answer_invitation(sync::testing::call_of(p), pass.pass, waiting->front().id, true));
    };
    // Loads the space anew at each call: once to learn the id of the Everyone group, and once at
    // the end for the people who are left. A failed load is recorded and gives an empty page,
    // which the assertions after both calls reject.
    const auto page_now = [&](const IdBytes& space) {
        SpaceOutcome<sync::SpaceDetails> loaded;
        space_calls::load_space(&context, target, space, loaded.done());
        auto details = loaded.wait();
        EXPECT_TRUE(details) << details.error().diagnostic();
        return details ? settings::space::build_space_page(*details, acc.id, {}, {}, {})
                       : settings::space::SpacePage{};
    };

    SpaceOutcome<IdBytes> made;
    space_calls::create_space(&context, target, "Acme", false, made.done());
    auto space = made.wait();
    ASSERT_TRUE(space) << space.error().diagnostic();
    // Bruno is invited before Carla, so the expected lists, newest first, name Carla first.
    for (const char* email : {"bruno@example.com", "carla@example.com"})
        ASSERT_TRUE(done("invite", [&](auto d) {
            space_calls::send_space_invitation(&context, target, email, *space,
                                               space_calls::SpaceRole::Member, d);
        }));
    join(bruno);
    join(carla);
    ASSERT_TRUE(done("promote", [&](auto d) {
        space_calls::change_member_role(&context, target, *space, bruno.id(), space_calls::SpaceRole::Admin,
                                        std::nullopt, d);
    }));
    SpaceOutcome<IdBytes> grouped;
    space_calls::create_group(&context, target, *space, "Design", grouped.done());
    auto group = grouped.wait();
    ASSERT_TRUE(group) << group.error().diagnostic();
    // Renaming at this point separates two expectations: the creation line must keep the name
    // Design, while the lines that follow say Design team.
    ASSERT_TRUE(done("rename",
                     [&](auto d) { space_calls::rename_group(&context, target, *group, "Design team", d); }));
    ASSERT_TRUE(done(
        "add", [&](auto d) { space_calls::add_person_to_group(&context, target, *group, carla.id(), d); }));
    const vault::Item wifi = testing_support::login_item(0x31, "Wi-Fi", "ana", {"https://router.example"});
    // The item has to be in Ana's own vault before it can be moved into the space by its id.
    ASSERT_TRUE(vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, wifi); }));
    ASSERT_TRUE(done("move", [&](auto d) {
        space_calls::move_item_into_space(&context, target, wifi.id.bytes, *space, d);
    }));
    const auto everyone = page_now(*space).everyone_group;
    ASSERT_TRUE(everyone);
    // The first round shares the item with Design team and the second takes it from Everyone. Both
    // calls answer with the item's access, so they share one waiting block here instead of using
    // `done`.
    for (bool share : {true, false}) {
        SpaceOutcome<sync::ItemAccess> access;
        if (share)
            space_calls::grant_group_access(&context, target, wifi.id.bytes, *group, sync::ShareLevel::View,
                                            access.done());
        else
            space_calls::remove_group_access(&context, target, wifi.id.bytes, *everyone, access.done());
        auto r = access.wait();
        ASSERT_TRUE(r) << r.error().diagnostic();
    }
    ASSERT_TRUE(done("rule", [&](auto d) {
        space_calls::update_space_policies(&context, target, *space, sync::PoliciesJson{true, false, false},
                                           d);
    }));
    // From here the names disappear one by one: Bruno is removed, Carla leaves by her own call,
    // and the group is deleted last. Lines about them can no longer be named from the space's
    // current people and groups.
    ASSERT_TRUE(
        done("remove", [&](auto d) { space_calls::remove_member(&context, target, *space, bruno.id(), d); }));
    auto carla_pass = sync::testing::circles_pass(carla);
    ASSERT_TRUE(sync::leave_space(sync::testing::call_of(carla), carla_pass.pass, *space));
    ASSERT_TRUE(done("delete", [&](auto d) { space_calls::delete_group(&context, target, *group, d); }));

    const auto page = page_now(*space);
    // Ana alone is left. Were Bruno or Carla still listed, the sentences could take their names
    // from the page and the test would prove nothing.
    ASSERT_EQ(page.members.size(), 1u);
    const auto context_now = act::activity_context(page, "en");
    const auto events = whole_log(context, target, *space);
    // Sorting by action keeps the log's order within each action, so the lists can be compared
    // whole without pinning how different actions interleave.
    std::map<std::string, std::vector<std::string>> told;
    for (const auto& e : events)
        told[e.entry.action].push_back(act::testing::marked(act::activity_sentence(e, context_now)));

    const std::string ana = "[ana@example.com]";
    struct Case {
        const char* action;
        std::vector<std::string> sentences;  // newest first, as the log lists them
    };
    const Case cases[] = {
        {"space.created", {ana + " created the space"}},
        {"invitation.created", {ana + " invited carla@example.com", ana + " invited bruno@example.com"}},
        {"invitation.accepted",
         {"[carla@example.com] accepted the invitation", "[Bruno Lima] accepted the invitation"}},
        {"member.role_changed", {ana + " made [Bruno Lima] Admin"}},
        {"member.key_given", {ana + " gave the space's key to [Bruno Lima]"}},
        {"group.created", {ana + " created the group Design", ana + " created the group Everyone"}},
        {"group.renamed", {ana + " renamed the group to Design team"}},
        {"group.member_added", {ana + " put [carla@example.com] in the group Design team"}},
        {"item.moved", {ana + " brought Wi-Fi into the space"}},
        {"item.shared", {ana + " shared Wi-Fi with Design team"}},
        {"item.unshared", {ana + " removed Everyone from Wi-Fi"}},
        {"policy.changed", {ana + " turned on the rule “Confirm each new person”"}},
        {"member.removed", {ana + " removed [Bruno Lima] from the space"}},
        {"space.key_rotated", {ana + " changed the space's key"}},
        {"member.left", {"[carla@example.com] left the space"}},
        {"group.deleted", {ana + " deleted the group Design team"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // A missing action makes `told` give an empty list, which fails the comparison with both
        // texts shown. Comparing whole lists also catches a line told twice.
        EXPECT_EQ(told[c.action], c.sentences);
    }
    // The removal's rotations name their groups.
    EXPECT_NE(std::find(told["group.key_rotated"].begin(), told["group.key_rotated"].end(),
                        ana + " changed the key of the group Everyone"),
              told["group.key_rotated"].end());
    // Covers the actions absent from the table too. "omeone" without its first letter matches the
    // word with a capital or a small s, and the other two phrases are general wordings that no
    // line here should need.
    for (const auto& [action, lines] : told)
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("omeone"), std::string::npos) << line;
            EXPECT_EQ(line.find("a group"), std::string::npos) << line;
            EXPECT_EQ(line.find("an item"), std::string::npos) << line;
        }

    // The person filter still offers the two who left, named as the log names them.
    const settings::LocalZone utc{[](std::chrono::sys_seconds) { return std::chrono::seconds{0}; }};
    // The context holds Ana as its one person, so whatever else the actor menu offers has to come
    // from the log the view reads.
    settings_view::SpaceActivityView view(
        settings_view::account_activity_hooks(&context, target),
        [] { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); },
        utc);
    view.show_space(*space, context_now);
    view.open_tab();
    // Waiting for `loaded` as well keeps the wait from ending before the first page has arrived.
    ASSERT_TRUE(wait_until([&] { return view.loader().state().loaded && !view.loader().state().loading; }));
    std::vector<std::string> offered;
    for (const auto& entry : view.drawn().actor_menu) offered.push_back(entry.label);
    // The space's own people follow "Everyone", and those who left come after them. Carla is
    // expected ahead of Bruno; her leaving is newer in the log than his removal.
    EXPECT_EQ(offered,
              (std::vector<std::string>{"Everyone", "ana@example.com", "carla@example.com", "Bruno Lima"}));
    standin->reset_requests();
    view.toggle_menu(settings_view::SpaceActivityView::Menu::Actor);
    // Entry 3 is Bruno by the order just checked. His id goes into the query although he is no
    // longer a member.
    view.choose_actor_entry(3);
    ASSERT_TRUE(wait_until([&] { return !view.loader().state().loading; }));
    EXPECT_EQ(audit_requests(), (std::vector<std::string>{"GET v1/spaces/" + standin::uuid_text(*space) +
                                                          "/audit?actor=" + standin::uuid_text(bruno.id())}));
    EXPECT_EQ(view.drawn().actor_label, "Bruno Lima");
    std::vector<std::string> his;
    for (const auto& d : view.drawn().days)
        for (const auto& r : d.rows) his.push_back(act::testing::marked(r.spans));
    // The filter goes by who acted. His promotion and his removal were Ana's doing, so accepting
    // the invitation is the one line left.
    EXPECT_EQ(his, (std::vector<std::string>{"[Bruno Lima] accepted the invitation"}));
}

}  // namespace
}  // namespace kestrava::account
