// The spaces section's widget tests: the settings window on an unlocked session with the
// invitations global and the window's wiring, ids and person rows made from one byte, finding a
// repeated widget by its row, and the screenshots for docs/ when KESTRAVA_DOCS_DIR is set.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <optional>
#include <string>

#include "controls/secret_input.hpp"
#include "profile/account_stores.hpp"
#include "screenshot_look.hpp"
#include "settings/space/people.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_window_fixture.hpp"
#include "space_invites/space_invites.hpp"

namespace kestrava::settings_view::space_fixtures {

inline vault::IdBytes vid(std::uint8_t b) {
    vault::IdBytes id{};
    id.fill(b);
    return id;
}

inline space::SpaceMemberRow row_of(std::uint8_t b, std::string email, std::optional<std::string> name,
                                    space::Role role) {
    space::SpaceMemberRow m;
    m.email = std::move(email);
    m.name = std::move(name);
    m.user_id = vid(b);
    m.role = role;
    return m;
}

// The spaces list of the widget tests: Team (0xA0) with four members, owned by Ana Lima, and
// Home (0xB0) with two, owned by Bea, where the user is a member.
inline std::vector<settings::model::Space> team_and_home() {
    settings::model::Space team{vid(0xA0), "Team", sync::SpaceRole::Owner, std::nullopt, 4, std::nullopt, {}};
    team.owner = sync::SpaceOwnerJson{vid(2), "ana@example.com", "Ana Lima", std::nullopt};
    settings::model::Space home{vid(0xB0),    "Home", sync::SpaceRole::Member, std::nullopt, 2,
                                std::nullopt, {}};
    home.owner = sync::SpaceOwnerJson{vid(3), "bea@example.com", std::nullopt, std::nullopt};
    return {team, home};
}

class SpaceWidgetsTest : public testing_support::SettingsWindowTest {
  protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        globals->set(space_invites::Invites{});
        SettingsWindowWiring wiring;
        wiring.settings_path = folder.path() / "settings.json";
        globals->set(std::move(wiring));
    }
    // The settings window on its spaces section, with the one space Team (0xA0) owned.
    settings_view::SettingsWindowView* open_team_window() {
        testing_support::use_screenshot_look();
        auto* view = open_settings_window(*globals, nullptr);
        EXPECT_NE(view, nullptr);
        if (view == nullptr) return nullptr;
        view->resize(955, 760);
        view->select_section(settings::SettingsSection::Spaces);
        auto& store = globals->get<profile::stores::SpacesStoreGlobal>().store;
        store.value = std::vector<settings::model::Space>{
            {vid(0xA0), "Team", sync::SpaceRole::Owner, std::nullopt, 4, std::nullopt, {}}};
        globals->notify<profile::stores::SpacesStoreGlobal>();
        settle();
        return view;
    }
    // A popup menu's row by its label, inside the list with that id.
    static QWidget* menu_entry(QWidget* root, const char* menu, const QString& label) {
        auto* list = root->findChild<QWidget*>(menu);
        if (list == nullptr) return nullptr;
        for (auto* l : list->findChildren<QLabel*>())
            if (l->text() == label) return l->parentWidget();
        return nullptr;
    }
    static void settle() {
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    }
    // The spaces list's repeated control `name` of the row with that id: its element id ends in
    // the row's key.
    template <typename W = QWidget>
    static W* of_row(QWidget* root, const char* name, const vault::IdBytes& id) {
        return root->findChild<W*>(
            QString("%1-%2").arg(QLatin1String(name)).arg(qulonglong(space::row_key(id))));
    }
    // The widget named `name` of the row with that id (its "key" property).
    template <typename W = QWidget>
    static W* keyed(QWidget* root, const char* name, const vault::IdBytes& id) {
        for (auto* w : root->findChildren<W*>(name))
            if (w->property("key").toULongLong() == space::row_key(id)) return w;
        return nullptr;
    }
    // The open dialog's password field is the secret input: what is typed into it is held there,
    // and no line edit of the window ever holds it.
    static void expect_typed_into_secret_input(QWidget* view, const char* typed) {
        auto* password = view->findChild<controls::SecretInput*>("password-field");
        ASSERT_NE(password, nullptr);
        EXPECT_TRUE(password->masked());
        QTest::keyClicks(password, typed);
        EXPECT_EQ(password->secret().view(), typed);
        for (auto* line : view->findChildren<QLineEdit*>()) EXPECT_FALSE(line->text().contains(typed));
    }
    static void shot(QWidget* view, const char* name) {
        const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
        if (docs.isEmpty()) return;
        settle();
        QTest::qWait(50);
        EXPECT_TRUE(view->grab().toImage().save(QString::fromUtf8(docs) + "/" + name));
    }
};

}  // namespace kestrava::settings_view::space_fixtures
