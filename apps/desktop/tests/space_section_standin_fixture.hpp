// The spaces section against the stand-in run as a process: the local account Ana with her open
// vault in the session, the accounts and spaces globals, a spaces store loaded from the service
// (and loaded again whenever the section asks), Bea as a second person, and the section over a
// plain window. Helpers make spaces and have people join them.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QWidget>
#include <memory>

#include "../../../sync/tests/circles_pass.hpp"
#include "account_server_fixture.hpp"
#include "controls/secret_input.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "profile/account_stores.hpp"
#include "settings/stores.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_section.hpp"
#include "space_calls/spaces.hpp"
#include "space_invites/space_invites.hpp"
#include "space_outcome.hpp"

namespace kestrava::settings_view::space_fixtures {

class SpaceSectionStandIn : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        i18n::set_current_locale("en");
        shared = std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>{}, &vault);
        target = space_calls::SpaceTarget{state, shared};
        globals.set(session::Session{nullptr, shared, 0});
        globals.set(account::Accounts{state});
        globals.set(profile::stores::SpacesStoreGlobal{});
        globals.set(space_invites::Invites{});
        SettingsWindowWiring wiring;
        wiring.refresh_spaces = [this] {
            ++space_refreshes;
            load_store();
        };
        globals.set(std::move(wiring));
        bea =
            std::make_unique<sync::testing::Person>(sync::testing::make_person(*standin, "bea@example.com"));
        window.resize(900, 700);
    }
    void TearDown() override {
        section.reset();
        // The section's calls run on the pool with the fixture's vault, which dies with the
        // fixture: a call still running then closed the vault under it.
        settings::stores::api_pool().waitForDone();
        ServiceFixture::TearDown();
    }
    void make_section() {
        section = std::make_unique<SpaceSectionView>(globals, &window, record, [this] { ++redraws; });
        section->zone = settings::LocalZone{[](std::chrono::sys_seconds) { return std::chrono::seconds{0}; }};
    }

    // A business space of Ana's.
    sync::IdBytes made_space(const char* name) {
        account::testing::SpaceOutcome<sync::IdBytes> made;
        space_calls::create_space(&context, target, name, false, made.done());
        auto id = made.wait();
        EXPECT_TRUE(id) << id.error().diagnostic();
        return id ? *id : sync::IdBytes{};
    }
    // `p` invited by Ana with `role`, and joined.
    void join(sync::testing::Person& p, const sync::IdBytes& space, sync::SpaceRole role) {
        account::testing::SpaceOutcome<void> invited;
        space_calls::send_space_invitation(&context, target, p.account.email, space, role, invited.done());
        ASSERT_TRUE(invited.wait());
        auto waiting = sync::list_invitations(p.client, p.token(), p.vault->shared());
        ASSERT_TRUE(waiting && !waiting->empty());
        auto pass = sync::testing::circles_pass(p);
        ASSERT_TRUE(sync::answer_invitation(sync::testing::call_of(p), pass.pass, waiting->front().id, true));
    }
    void load_store() {
        auto& store = globals.get<profile::stores::SpacesStoreGlobal>().store;
        auto spaces = profile::stores::request_spaces(*state);
        ASSERT_TRUE(spaces) << spaces.error();
        store.value = std::move(*spaces);
        globals.notify<profile::stores::SpacesStoreGlobal>();
    }
    // The place in `lines` of the first request of `method` whose target holds `needle`, from
    // `from` on; the end when there is none.
    static std::size_t position(const std::vector<std::string>& lines, std::string_view method,
                                std::string_view needle, std::size_t from = 0) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].starts_with(std::string(method) + " ") && lines[i].find(needle) != std::string::npos)
                return i;
        return lines.size();
    }
    // The bodies of the logged requests of `method` whose target holds `needle`, in order.
    std::vector<std::string> bodies(std::string_view method, std::string_view needle) const {
        std::vector<std::string> out;
        for (const auto& r : standin->requests())
            if (r.method == method && r.target.find(needle) != std::string::npos) out.push_back(r.body);
        return out;
    }
    // Types `text` into the open dialog's input `i` as a user would: a password into the secret
    // input, a name into the line edit.
    void type_into_dialog(std::size_t i, std::string_view text) {
        ASSERT_LT(i, section->dialog_inputs().size());
        QWidget* input = section->dialog_inputs()[i];
        if (auto* secret = qobject_cast<controls::SecretInput*>(input)) {
            secret->set_secret(text);
        } else if (auto* line = qobject_cast<QLineEdit*>(input)) {
            line->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
        } else {
            ADD_FAILURE() << "input " << i << " is neither";
        }
    }
    const space::SelectedSpace* shown() const { return space::shown_space(record, section->record()); }
    bool loaded() const {
        return shown() != nullptr && std::holds_alternative<space::SpacePage>(shown()->state);
    }

    globals::Globals globals;
    QObject context;
    QWidget window;
    settings::SettingsWindow record;
    std::unique_ptr<SpaceSectionView> section;
    std::shared_ptr<vault::db::SharedVault> shared;
    space_calls::SpaceTarget target;
    std::unique_ptr<sync::testing::Person> bea;
    int redraws = 0, space_refreshes = 0;
};

}  // namespace kestrava::settings_view::space_fixtures
