// The settings window on an application session against the stand-in run as a process: Ana's
// account with a real vault.sqlite (its -wal and -shm too), device.json sealed with the key
// double, the other files of her data folder, an open main window and the sign-in window the
// leave step opens. The windows go at the end.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <fstream>

#include "account_server_fixture.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "profile/account_stores.hpp"
#include "session/session.hpp"
#include "settings_view/account_dialogs.hpp"
#include "settings_view/settings_window_view.hpp"
#include "shell/shell_state.hpp"
#include "signin_view/auth_window.hpp"
#include "startup/settings_start.hpp"

namespace kestrava::settings_view::testing {

namespace fs = std::filesystem;
using account::testing::wait_until;

// Replaces whatever the file held. The parent folder has to exist already, since the stream
// creates only the file.
inline void write_file(const fs::path& path, std::string_view text = "{}") {
    std::ofstream(path) << text;
}

// A test opens the page with open_account_page, presses buttons by object name with click, then
// waits on idle when the dialog should stay, or on only_sign_in_open when the leave should finish.
class AccountWindowTest : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        i18n::set_current_locale("en");
        data = dir.path() / "app";
        fs::create_directories(data);
        start_with_account(data);
        // A fatal assertion inside start_with_account returns only from that call, so SetUp has to
        // stop here itself.
        if (HasFatalFailure()) return;
        // The journal files an earlier run in WAL mode may have left beside the vault.
        for (const char* name : {"vault.sqlite-wal", "vault.sqlite-shm"}) write_file(data / name, "");
        // A leave sorts these: the tests expect quick-unlock.json and recovery.json to go,
        // settings.json and shortcut.json to stay.
        for (const char* name :
             {"quick-unlock.json", "recovery.json", "settings.json", "shortcut.json", "usage.json"})
            write_file(data / name);
        // One level above the data folder, so a test can see that the erase does not reach outside
        // it.
        write_file(dir.path() / "extensions.json");

        session::start_session(globals);
        globals.set(session::LastActivity{std::chrono::seconds(1000)});
        globals.set(session::LockPolicy{});
        globals.set(account::Accounts{state});
        // Locked is read from the session each time: no vault means locked, so no second flag can
        // disagree with it.
        globals.set(
            shell::LockStateSource{[this] { return session::current_session(globals).vault == nullptr; },
                                   [this] { session::lock_session(globals); }});
        startup::create_settings_stores(globals);
        SettingsWindowWiring wiring;
        wiring.settings_path = data / "settings.json";
        wiring.open_sign_in = [this] {
            signin_view::AuthHooks hooks;
            hooks.accounts = state;
            sign_in = signin_view::open_auth_window(signin::AuthStep::SignIn, hooks);
        };
        globals.set(std::move(wiring));
        // The opened vault moves from the base fixture into the session, which the tests then
        // reach it through.
        auto open = vault.take();
        ASSERT_TRUE(open);
        session::adopt_account_items(globals, std::move(*open),
                                     {1'700'000'000'000, std::chrono::seconds(2000)});
        // Closing this window also deletes it, which other_window shows by turning null once
        // deferred deletes have run.
        other_window = new QWidget();
        other_window->setAttribute(Qt::WA_DeleteOnClose);
        other_window->setObjectName("main-window");
        other_window->show();
        // Setting up the account may have sent requests; the tests count from zero.
        standin->reset_requests();
    }
    void TearDown() override {
        // Deleting one window can destroy another in the list; its QPointer is then null and
        // deleting null does nothing.
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows.emplace_back(w);
        for (auto& w : windows) delete w.data();
        QApplication::processEvents();
        ServiceFixture::TearDown();
    }

    SettingsWindowView* open_account_page(
        settings::SettingsSection section = settings::SettingsSection::Account) {
        auto* view = open_settings_window(globals, nullptr);
        EXPECT_NE(view, nullptr);
        if (view == nullptr) return nullptr;
        view->select_section(section);
        // The person as the store loads it: the page's Sign out sits in the profile block.
        auto& person = globals.get<profile::stores::PersonStoreGlobal>().store;
        // Writing the value through the reference tells nobody, so notify follows; a person
        // already loaded is left alone.
        if (!std::holds_alternative<profile::model::Person>(person.value)) {
            person.value = profile::model::Person{acc.email, std::string("Ana Souza"), acc.id, std::nullopt};
            globals.notify<profile::stores::PersonStoreGlobal>();
        }
        QApplication::processEvents();
        return view;
    }
    // A failed assertion ends only this helper, not the test. The enabled check matters because
    // click() on a disabled button silently does nothing.
    static void click(QWidget* root, const char* id) {
        auto* button = root->findChild<QAbstractButton*>(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
        QApplication::processEvents();
    }
    static bool idle(const SettingsWindowView* view) { return !view->state().dialog.busy; }
    std::vector<QWidget*> visible_windows() const {
        std::vector<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isWindow() && w->isVisible() && w->windowType() != Qt::ToolTip) out.push_back(w);
        return out;
    }
    // With the main, settings and sign-in windows showing, the count is 3 and this is false; it
    // turns true once the other two are gone.
    bool only_sign_in_open() const {
        const auto shown = visible_windows();
        return sign_in != nullptr && shown.size() == 1u && shown.front() == sign_in;
    }

    fs::path data;
    globals::Globals globals;
    QPointer<QWidget> other_window;
    QPointer<QWidget> sign_in;
};

}  // namespace kestrava::settings_view::testing
