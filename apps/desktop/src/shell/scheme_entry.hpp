// Registering for the links the application opens: the desktop entry
// com.tormavelink.kestrava.desktop under $XDG_DATA_HOME/applications, written at every start
// where its bytes differ, and the desktop's default handler of kestrava:// links, claimed only
// while none is set. The one-time-code schemes are declared in the entry, never claimed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrava::shell {

inline constexpr std::string_view kDesktopEntryName = "com.tormavelink.kestrava.desktop";

struct DataHomeEnv {
    std::optional<std::string> home;       // HOME
    std::optional<std::string> data_home;  // XDG_DATA_HOME
};
[[nodiscard]] DataHomeEnv data_home_env_now();

// $XDG_DATA_HOME/applications/com.tormavelink.kestrava.desktop (XDG_DATA_HOME counts only
// when absolute; else ~/.local/share); none when the home folder is unknown.
[[nodiscard]] std::optional<std::filesystem::path> scheme_entry_path(const DataHomeEnv& env);

// The entry's text with `Exec=` the launcher and "%U"; none when the path cannot be quoted.
[[nodiscard]] std::optional<std::string> scheme_entry(std::string_view launcher_path);

// The program the entry starts: kestrava-open beside `program_path` when it is there and
// executable, else the program itself.
[[nodiscard]] std::string link_launcher_path(const std::filesystem::path& program_path);

// Writes the entry (creating the folder) unless the file already holds these bytes; the
// error of the folder or the write otherwise.
[[nodiscard]] std::expected<void, std::error_code> write_scheme_entry(const std::filesystem::path& path,
                                                                      std::string_view text);

// Runs a program with arguments in the environment of the moment `run_program_now` was called
// and gives its standard output, or none when it could not run or ended with a non-zero status.
using RunProgram = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
[[nodiscard]] RunProgram run_program_now();

// Asks `xdg-mime query default x-scheme-handler/kestrava`; only when that answers with nothing
// runs `xdg-mime default com.tormavelink.kestrava.desktop x-scheme-handler/kestrava`. True when
// the entry is now (or already was) in charge of some handler being set; false when xdg-mime
// could not be asked or the claim failed. Blocking: call on a worker thread.
bool claim_kestrava_scheme(const RunProgram& run);

// The start-up step: writes the entry (a failure writes one line to standard error), then
// claims the scheme on the "kestrava-api" pool. Main thread.
void register_link_schemes();

}  // namespace kestrava::shell
