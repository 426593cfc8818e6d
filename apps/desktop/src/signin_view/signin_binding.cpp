// Opening the sign-in window from the start-up and the lock screen.
#include "signin_view/signin_binding.hpp"

#include <QApplication>

#include "globals/globals.hpp"
#include "join/pending_join.hpp"
#include "join/stored_recovery.hpp"
#include "locked_view/lock_window.hpp"
#include "signin_view/auth_window.hpp"

namespace kestrava::signin_view {

void open_first_auth_window(globals::Globals& globals, const std::filesystem::path& data_dir) {
    const auto step = join::load_recovery(data_dir) ? signin::AuthStep::Recovery : signin::AuthStep::SignUp;
    auto* window = open_auth_window(step, globals);
    if (join::pending_join_kept(data_dir)) window->finish_kept_join();
}

void bind_signin_hooks(globals::Globals& globals) {
    locked_view::LockedHooks hooks;
    if (const auto* previous = globals.try_get<locked_view::LockedHooks>()) hooks = *previous;
    hooks.open_auth_window = [&globals](int step) {
        (void)open_auth_window(signin::AuthStep(step), globals);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* lock = qobject_cast<locked_view::LockWindow*>(w)) lock->close();
        }
    };
    globals.set(std::move(hooks));
}

}  // namespace kestrava::signin_view
