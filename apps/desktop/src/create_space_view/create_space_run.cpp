/*
 * Runs one creation on behalf of a wizard window by giving run_create_space a set of callbacks for
 * creating, inviting, reporting progress, logging and finishing. Account and vault are looked up
 * once at the start and shared by the creating and inviting callbacks. The callbacks that touch
 * the window hold it weakly, so progress and the final handover are skipped once it is gone, while
 * the network steps do not depend on it. At the end the new space goes either to the command
 * window through a global or to the settings window, and the wizard closes.
 */
#include "create_space_view/create_space_run.hpp"

#include <QApplication>
#include <cstdio>

#include "account/account_state.hpp"
#include "command/pairing.hpp"
#include "create_space/creation_run.hpp"
#include "create_space_view/create_space_window.hpp"
#include "session/session.hpp"
#include "settings_view/settings_window_view.hpp"
#include "space_calls/spaces.hpp"

namespace kestrava::create_space_view {

using create_space::CreationServices;

namespace {

// The end of a creation while the wizard is still there.
void hand_over_created_space(globals::Globals& globals, CreateSpaceWindow& wizard, const std::string& name,
                             bool from_command_window, const create_space::CreationEnd& end) {
    if (create_space::shown_in_command_window(from_command_window, end)) {
        // The global is made on first use. The space is stored before notify, so that listeners
        // woken by it read the new value.
        auto* created = globals.try_get<command::CreatedSpaces>();
        if (created == nullptr) created = &globals.set(command::CreatedSpaces{});
        created->space = command::CreatedSpace{end.space, end.total};
        globals.notify<command::CreatedSpaces>();
        wizard.close();
        return;
    }
    // Any failed address replaces the success outcome: three invitations with an empty failed list
    // give AllSent with 3, while one failure gives SomeFailed with the list.
    settings::CreatedSpaceOutcome outcome = settings::AllSent{end.total};
    if (!end.failed.empty()) outcome = settings::SomeFailed{end.failed};
    // When no settings window opens, the request is dropped and the wizard still closes below.
    if (auto* shown = settings_view::open_settings_window(globals, wizard.opener())) {
        shown->show_created_space(settings::created_space_request(end.space, name, std::move(outcome)));
        // The settings window, not the opener, stays in front once the wizard goes.
        wizard.hand_over_to(shown);
    }
    wizard.close();
}

}  // namespace

void start_create_space(globals::Globals& globals, QPointer<CreateSpaceWindow> window,
                        create_space::CreationInput input) {
    const auto* accounts = globals.try_get<account::Accounts>();
    const auto* session = globals.try_get<session::Session>();
    std::optional<space_calls::SpaceTarget> target;
    if (accounts != nullptr && accounts->state && session != nullptr && session->vault)
        target = space_calls::SpaceTarget{accounts->state, session->vault};
    // Read now and kept by value, because the window may be gone by the time the creation ends.
    const bool from_command_window = window && window->state().show_in_command_window;

    CreationServices services;
    // The target is captured by value, so a change of account or session during the run does not
    // switch it. Without a target, done is called straight away with an internal error, and the
    // runner needs no separate check.
    services.create = [target](const create_space::CreationInput& in,
                               std::function<void(CreationServices::Created)> done) {
        if (!target) return done(std::unexpected(account::CallError::internal()));
        space_calls::create_space(qApp, *target, in.name, in.purpose == create_space::SpacePurpose::Family,
                                  [done](account::CallResult<vault::IdBytes> made) {
                                      if (made) return done(*made);
                                      done(std::unexpected(made.error()));
                                  });
    };
    // The result is reduced to sent or not sent; the reason for a failed invitation does not
    // travel further.
    services.invite = [target](const std::string& address, const vault::IdBytes& space,
                               std::function<void(bool)> done) {
        if (!target) return done(false);
        space_calls::send_space_invitation(
            qApp, *target, address, space, space_calls::SpaceRole::Member,
            [done](account::CallResult<void> sent) { done(sent.has_value()); });
    };
    services.set_phase = [window](const create_space::CreatePhase& phase) {
        if (window) window->set_phase(phase);
    };
    services.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    // The name is copied into the callback here, before input is moved into run_create_space
    // below; moving first would leave it unspecified.
    services.finish = [&globals, window, name = input.name,
                       from_command_window](const create_space::CreationEnd& end) {
        if (window) hand_over_created_space(globals, *window, name, from_command_window, end);
    };
    create_space::run_create_space(std::move(input), std::move(services));
}

}  // namespace kestrava::create_space_view
