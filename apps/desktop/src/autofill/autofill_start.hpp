// Starting the AutoFill link inside the application: its globals, the socket in the shared
// container, the main-thread side of its events, the published identities and whether the
// `KestravaAutoFill` program ships beside the application. Main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "autofill/autofill_state.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::autofill {

// The fingerprint of the identities last written; none before the first write of a run.
struct Published {
    static constexpr std::string_view kGlobalName = "kestrava::autofill::Published";
    std::optional<std::uint64_t> fingerprint;
};

// The shared container of the application and `KestravaAutoFill`:
// $XDG_RUNTIME_DIR/com.tormavelink.kestrava when that is an absolute path, else "autofill"
// beside the data folder. Created with the mode 0700; the error's text otherwise.
[[nodiscard]] std::expected<std::filesystem::path, std::string> autofill_container();

// True only when an executable file `KestravaAutoFill` lies beside the running program.
[[nodiscard]] bool autofill_extension_bundled();
// That program's path; none when it is not there.
[[nodiscard]] std::optional<std::filesystem::path> autofill_program();
// A command line to try the program from a terminal: a request for a site's logins piped into
// it, its path quoted for the shell.
[[nodiscard]] std::string autofill_try_command(const std::filesystem::path& program);

// What the link needs from above the controllers.
struct AutofillWiring {
    std::function<void(const vault::ItemId&)> mark_used;
};

// Creates the globals; then binds the socket, and only when that worked starts the event
// handling, the session observer, the first publication and the first check. A failure writes
// "kestrava: AutoFill can't reach the app: " and the reason; the application goes on without.
void start_autofill(globals::Globals& globals, AutofillWiring wiring);

// Hands the identities to `autofill-identities.json`'s writer when the vault is open; off the
// main thread, the file is written when the list differs from the one last written, and
// `Published` then takes its fingerprint.
void publish_autofill_identities(globals::Globals& globals);
// No publication handed to the writer is still to be written or reported on (also true before
// the link started).
[[nodiscard]] bool autofill_identities_settled(const globals::Globals& globals);

// Asks whether the AutoFill program is turned on (`query_autofill_state` with
// `autofill_extension_bundled`); the answer lands in `AutofillEnabled`.
void check_autofill_enabled(globals::Globals& globals);

// The command window's Enter on an item while a request waits: true when it was answered.
bool answer_pending_autofill(globals::Globals& globals, const vault::ItemId& item);

}  // namespace kestrava::autofill
