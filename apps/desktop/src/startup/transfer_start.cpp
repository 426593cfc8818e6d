/*
 * Fills four slots of the shared `ShellHooks` with lambdas that open the import, export, feedback
 * and create-space windows, each holding `globals` by reference, so it must outlive the hooks.
 */
#include "startup/transfer_start.hpp"

#include "create_space_view/create_space_window.hpp"
#include "feedback/feedback_window.hpp"
#include "shell/shell_state.hpp"
#include "transfer_view/export_window.hpp"
#include "transfer_view/import_window.hpp"

namespace kestrava::startup {

void start_transfer_windows(globals::Globals& globals) {
    auto* hooks = globals.try_get<shell::ShellHooks>();
    // Created only when absent: `set_update_hooks` fills other slots of the same record, and a
    // fresh one would lose them.
    if (hooks == nullptr) hooks = &globals.set(shell::ShellHooks{});
    hooks->open_import_window = [&globals](QWidget* return_window) {
        transfer_view::open_import_window(globals, return_window);
    };
    hooks->open_export_window = [&globals](QWidget* return_window) {
        transfer_view::open_export_window(globals, return_window);
    };
    hooks->open_feedback_window = [&globals](QWidget* return_window) {
        feedback::open_feedback_window(globals, return_window);
    };
    hooks->open_create_space_window = [&globals](QWidget* opener, bool show_in_command_window) {
        (void)create_space_view::open_create_space_window(globals, opener, show_in_command_window);
    };
}

}  // namespace kestrava::startup
