// The Groups and Rules tabs and the space's own dialogs against the stand-in run as a process,
// with Ana owning Acme where Bea is a member: a new group with a person (the requests in order,
// and a refused addition that keeps the dialog with its error), a renewed session repeating a rename,
// putting Bea in through a suggestion and taking her out, deleting the space with the master
// password, a refused rule, and two quick flips ending as the page shows them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "click_scene.hpp"
#include "controls/toast.hpp"
#include "shell/shell_state.hpp"
#include "space_calls/spaces.hpp"
#include "space_outcome.hpp"
#include "space_section_standin_fixture.hpp"
#include "startup/settings_start.hpp"
#include "window/active_window.hpp"

namespace kestrava::settings_view::groups_standin_tests {
namespace {

using account::testing::SpaceOutcome;
using account::testing::wait_until;
using sync::IdBytes;

class GroupsAgainstStandIn : public space_fixtures::SpaceSectionStandIn {
  protected:
    void SetUp() override {
        SpaceSectionStandIn::SetUp();
        if (HasFatalFailure()) return;
        acme = made_space("Acme");
        join(*bea, acme, sync::SpaceRole::Member);
        make_section();
        load_store();
    }
    void show() {
        section->select(acme);
        ASSERT_TRUE(wait_until([&] { return page() != nullptr; }));
        QApplication::processEvents();
        standin->reset_requests();
    }
    const space::SpacePage* page() const { return space::loaded_page(record, section->record()); }
    IdBytes group_named(const char* name) {
        SpaceOutcome<IdBytes> made;
        space_calls::create_group(&context, target, acme, name, made.done());
        auto id = made.wait();
        EXPECT_TRUE(id);
        return id ? *id : IdBytes{};
    }
    std::size_t position(const std::vector<std::string>& lines, std::string_view method,
                         std::string_view needle, std::size_t from = 0) const {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].starts_with(std::string(method) + " ") && lines[i].find(needle) != std::string::npos)
                return i;
        return lines.size();
    }
    std::string space_path() const { return "v1/spaces/" + standin::uuid_text(acme); }
    // The rules as the service keeps them.
    sync::PoliciesJson service_rules() {
        SpaceOutcome<sync::SpaceDetails> got;
        space_calls::load_space(&context, target, acme, got.done());
        auto details = got.wait();
        EXPECT_TRUE(details);
        if (!details) return {};
        return {details->space.confirm_members, details->space.member_export,
                details->space.default_to_space};
    }
    static bool toast_shown(const QString& text) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<controls::ToastView*>(w); t != nullptr && t->toast().text == text)
                return true;
        return false;
    }

    IdBytes acme{};
};

TEST_F(GroupsAgainstStandIn, ANewGroupWithAPerson) {
    show();
    section->open_dialog(space::new_group_dialog(bea->id()));
    ASSERT_EQ(section->dialog_inputs().size(), 1u);
    type_into_dialog(0, "  Finance ");
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    const auto lines = log();
    const auto created = position(lines, "POST", space_path() + "/groups");
    // Each pass reads the sync feed from its cursor.
    const auto first = position(lines, "GET", "v1/sync?cursor=", created);
    const auto second = position(lines, "GET", "v1/sync?cursor=", first + 1);
    const auto put = position(lines, "PUT", "v1/groups/", created);
    EXPECT_LT(created, first) << ::testing::PrintToString(lines);
    EXPECT_LT(first, second);
    EXPECT_LT(second, put);
    EXPECT_LT(put, lines.size());
    EXPECT_NE(lines[put].find("/members/" + standin::uuid_text(bea->id())), std::string::npos);
    EXPECT_NE(bodies("POST", "/groups").at(0).find("\"name\":\"Finance\""), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return page() != nullptr && page()->groups.size() == 1u; }));
    EXPECT_EQ(page()->groups[0].members.size(), 2u);  // Ana and Bea
}

// The group is made but Bea cannot be put in it: the dialog stays open with the refusal and the
// space is not read again; confirming again puts Bea in the group already made, never a second
// group of the same name.
TEST_F(GroupsAgainstStandIn, ARefusedAdditionKeepsTheDialogWithItsError) {
    show();
    standin->script(account::testing::scripted("PUT", "v1/groups/*", 403, R"({"error":"forbidden"})"));
    section->open_dialog(space::new_group_dialog(bea->id()));
    type_into_dialog(0, "Finance");
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.busy; }));
    EXPECT_TRUE(record.dialog.open);
    EXPECT_EQ(record.dialog.error, "The server refused the request. Try again.");
    EXPECT_FALSE(record.dialog.error_input);
    EXPECT_FALSE(shown()->notice);
    ASSERT_EQ(count("POST", space_path() + "/groups"), 1u);

    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    ASSERT_TRUE(wait_until([&] { return page() != nullptr && !page()->groups.empty(); }));
    const auto lines = log();
    const auto refused = position(lines, "PUT", "v1/groups/");
    const auto again = position(lines, "PUT", "v1/groups/", refused + 1);
    ASSERT_LT(again, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[refused], lines[again]) << "the same group, the same person";
    EXPECT_EQ(position(lines, "GET", space_path(), refused), position(lines, "GET", space_path(), again))
        << "no read of the space between the refusal and the second try: " << ::testing::PrintToString(lines);
    EXPECT_EQ(count("POST", space_path() + "/groups"), 1u);
    ASSERT_EQ(page()->groups.size(), 1u);
    EXPECT_EQ(page()->groups[0].name, "Finance");
    EXPECT_NE(std::find(page()->groups[0].members.begin(), page()->groups[0].members.end(), bea->id()),
              page()->groups[0].members.end());
}

TEST_F(GroupsAgainstStandIn, ARenewedSessionRepeatsTheRename) {
    const IdBytes group = group_named("Finance");
    show();
    const std::string path = "v1/groups/" + standin::uuid_text(group);
    standin->script(account::testing::scripted("PATCH", path, 401, R"({"error":"unauthorized"})"));
    settings::SpaceDialog d;
    d.kind = settings::SpaceDialogKind::RenameGroup;
    d.text = "Finance";
    d.id = group;
    section->open_dialog(d);
    type_into_dialog(0, "Money");
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    const auto sent = bodies("PATCH", path);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(nlohmann::json::parse(sent[0]), (nlohmann::json{{"name", "Money"}}));
    const auto lines = log();
    const auto first = position(lines, "PATCH", path);
    const auto again = position(lines, "PATCH", path, first + 1);
    EXPECT_LT(position(lines, "POST", "v1/auth/", first), again) << ::testing::PrintToString(lines);
    EXPECT_EQ(page()->groups[0].name, "Money");
}

TEST_F(GroupsAgainstStandIn, ASuggestionPutsBeaInAndHerChipTakesHerOut) {
    const IdBytes group = group_named("Finance");
    show();
    section->open_group_field(group);
    ASSERT_TRUE(section->group_input());
    auto view = space::groups_tab_view(*shown(), *page(), "bea");
    ASSERT_EQ(view.suggestions.size(), 1u);
    section->add_to_group(group, view.suggestions[0].user_id);
    ASSERT_TRUE(wait_until([&] { return shown()->pending_ids.empty(); }));
    EXPECT_EQ(
        count("PUT", "v1/groups/" + standin::uuid_text(group) + "/members/" + standin::uuid_text(bea->id())),
        1u);
    EXPECT_EQ(shown()->group_field, group);
    view = space::groups_tab_view(*shown(), *page(), "");
    EXPECT_TRUE(view.cards[0].field_open);
    EXPECT_EQ(view.cards[0].people.size(), 2u);

    standin->reset_requests();
    section->remove_from_group(group, bea->id());
    ASSERT_TRUE(wait_until([&] { return shown()->pending_ids.empty(); }));
    const auto sent = bodies(
        "DELETE", "v1/groups/" + standin::uuid_text(group) + "/members/" + standin::uuid_text(bea->id()));
    ASSERT_EQ(sent.size(), 1u);
    const auto rotation = nlohmann::json::parse(sent[0]);
    EXPECT_TRUE(rotation.contains("keyEpoch") || rotation.contains("members")) << sent[0];
    EXPECT_EQ(page()->groups[0].members.size(), 1u);
}

TEST_F(GroupsAgainstStandIn, DeletingTheSpaceAsksForTheMasterPassword) {
    show();
    section->open_dialog(space::delete_space_dialog("Acme"));
    type_into_dialog(0, "wrong");
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.busy; }));
    EXPECT_TRUE(log().empty()) << ::testing::PrintToString(log());
    EXPECT_EQ(record.dialog.error, "Wrong master password.");
    EXPECT_EQ(record.dialog.error_input, 0u);

    type_into_dialog(0, "correct horse 1");
    section->confirm_dialog();
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    const auto lines = log();
    const auto reauth = position(lines, "POST", "v1/auth/reauth");
    EXPECT_LT(position(lines, "POST", "v1/auth/challenges/reauth"), reauth);
    EXPECT_LT(reauth, position(lines, "DELETE", space_path(), reauth));
    EXPECT_LT(position(lines, "DELETE", space_path()), lines.size()) << ::testing::PrintToString(lines);
    EXPECT_TRUE(toast_shown("Acme was deleted."));
    EXPECT_FALSE(record.space_page);
    EXPECT_FALSE(section->record().selected);
}

TEST_F(GroupsAgainstStandIn, RulesRefusedAndFlippedTwice) {
    show();
    standin->script(account::testing::scripted("PATCH", space_path(), 403, R"({"error":"forbidden"})"));
    section->flip_rule(1, true);
    EXPECT_TRUE(page()->rules.member_export);
    ASSERT_TRUE(wait_until([&] { return shown()->notice.has_value(); }));
    EXPECT_FALSE(page()->rules.member_export);
    EXPECT_EQ(space::space_notice_view(*shown(), std::nullopt)->text,
              "The server refused the request. Try again.");

    // The first answer held back: the second flip waits for it, then the page's set goes out.
    auto slow = account::testing::scripted("PATCH", space_path(), 200, "");
    slow.delay_ms = 400;
    standin->script(slow);
    section->flip_rule(1, true);
    section->flip_rule(2, true);
    EXPECT_EQ(page()->rules, (sync::PoliciesJson{false, true, true}));
    ASSERT_TRUE(wait_until([&] { return !section->record().rules.at(acme).in_flight; }));
    EXPECT_EQ(count("PATCH", space_path()), 3u);
    EXPECT_EQ(service_rules(), page()->rules);
}

// The folder of the group-field scene, set only in the run that GroupFieldKeysOnDisplay starts.
constexpr const char* kGroupFieldScene = "KESTRAVA_GROUP_FIELD_SCENE";
constexpr int kGroupFieldSceneSteps = 2;

// Runs only inside GroupFieldKeysOnDisplay's session: the settings window as the application opens
// it, on Acme's Groups tab where Finance holds Ana, Bea and Cy; xdotool clicks the card's people and
// types into its "Add person" field from outside.
TEST_F(GroupsAgainstStandIn, GroupFieldKeysScene) {
    const char* dir = std::getenv(kGroupFieldScene);
    if (dir == nullptr) GTEST_SKIP() << "runs only inside GroupFieldKeysOnDisplay's session";
    const std::filesystem::path scene(dir);
    const std::unique_ptr<QObject> keeper(window::keep_active_window_with_the_keys());
    auto cy = sync::testing::make_person(*standin, "cy@example.com");
    join(cy, acme, sync::SpaceRole::Member);
    const IdBytes finance = group_named("Finance");
    for (const auto& person : {bea->id(), cy.id()}) {
        SpaceOutcome<void> added;
        space_calls::add_person_to_group(&context, target, finance, person, added.done());
        ASSERT_TRUE(added.wait());
    }
    globals.set(shell::LockStateSource{[] { return false; }, [] {}});
    startup::create_settings_stores(globals);
    QPointer<SettingsWindowView> view = open_settings_window(globals, nullptr);
    ASSERT_TRUE(view);
    view->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.data()));
    view->select_section(settings::SettingsSection::Spaces);
    ASSERT_TRUE(wait_until([&] {
        return std::holds_alternative<std::vector<settings::model::Space>>(
            globals.get<profile::stores::SpacesStoreGlobal>().store.value);
    }));
    view->spaces()->select(acme);
    const auto loaded = [&] { return space::loaded_page(view->state(), view->spaces()->record()); };
    ASSERT_TRUE(wait_until([&] { return loaded() != nullptr; }));
    view->spaces()->select_tab(space::SpaceTab::Groups);
    QWidget* people = nullptr;
    ASSERT_TRUE(wait_until([&] {
        people = view->findChild<QWidget*>("group-people");
        return people != nullptr && people->isVisible();
    }));
    const auto members = [&] {
        const auto* page = loaded();
        return page != nullptr && !page->groups.empty() ? page->groups[0].members.size() : std::size_t(99);
    };
    const auto settled = [&] {
        const auto* shown = space::shown_space(view->state(), view->spaces()->record());
        return shown != nullptr && shown->pending_ids.empty();
    };
    // The focus in the card's open field, holding `text`.
    const auto in_field = [&](const QString& text) {
        auto* focus = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return focus != nullptr && focus->objectName() == "group-input" && focus->text() == text;
    };
    ASSERT_EQ(members(), 3u) << "Ana, who made the group, Bea and Cy";
    // What the tab shows, for a failure's message.
    const auto described = [&] {
        const auto* shown = space::shown_space(view->state(), view->spaces()->record());
        const QWidget* focus = QApplication::focusWidget();
        const auto* line = qobject_cast<const QLineEdit*>(focus);
        return "people " + std::to_string(members()) + ", pending " +
               std::to_string(shown != nullptr ? shown->pending_ids.size() : 99) + ", notice " +
               (shown != nullptr && shown->notice ? "yes" : "no") + ", focus " +
               (focus != nullptr ? focus->objectName().toStdString() : "none") + " \"" +
               (line != nullptr ? line->text().toStdString() : "") + "\"";
    };
    using testing_support::scene_step;
    // A press left of the first chip opens the field; Backspace in it, empty, takes the last
    // chip (Cy) out and leaves the field open with the focus.
    EXPECT_TRUE(scene_step(
        scene, 1, *view, people->mapToGlobal(QPoint(3, people->height() / 2)), "BackSpace",
        [&] { return in_field(""); }, [&] { return view && settled() && members() == 2u && in_field(""); },
        "Backspace in the empty field to take the last person out and keep the focus"))
        << described();
    // With a letter typed Backspace takes the letter and the focus stays; the next one takes Bea.
    EXPECT_TRUE(scene_step(
        scene, kGroupFieldSceneSteps, *view, std::nullopt, "x BackSpace BackSpace", [] { return true; },
        [&] { return view && settled() && members() == 1u && in_field(""); },
        "a letter and two Backspaces to take the letter, then the last person"))
        << described();
    if (view) view->close();
}

// From outside, as a person at the keyboard on Xvfb: in a group card's "Add person" field,
// Backspace takes the last person out, empty or after a typed letter, and the field keeps the
// focus; the application lives through it.
TEST(GroupFieldKeysOnDisplay, BackspaceTakesTheLastPersonOutAndTheFieldKeepsTheFocus) {
    if (std::getenv(kGroupFieldScene) != nullptr) GTEST_SKIP() << "the scene's own run";
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!testing_support::have_tool(tool)) GTEST_SKIP() << tool << " missing (scripts/deps installs it)";
    }
    const auto run = testing_support::run_click_scene(
        kGroupFieldScene, "GroupsAgainstStandIn.GroupFieldKeysScene", kGroupFieldSceneSteps);
    for (int n = 1; n <= kGroupFieldSceneSteps; ++n) {
        EXPECT_NE(run.status.find("step " + std::to_string(n) + ": acted"), std::string::npos)
            << "step " << n << "\n"
            << run.context;
    }
    EXPECT_NE(run.status.find("scene=0"), std::string::npos) << run.context;
}

}  // namespace
}  // namespace kestrava::settings_view::groups_standin_tests
